#include "confirmation/binding.h"

#include <string_view>

namespace fernquill::confirmation {
namespace {

void push_label(std::vector<std::uint8_t>& out, std::string_view label) {
  const auto n = static_cast<std::uint32_t>(label.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), label.begin(), label.end());
}

void push_owner(std::vector<std::uint8_t>& out, const ConfirmationOwner& owner) {
  out.push_back(0);
  out.push_back(owner.id ? 1 : 0);
  if (owner.id) out.insert(out.end(), owner.id->begin(), owner.id->end());
}

}  // namespace

std::vector<std::uint8_t> confirmation_binding(const ConfirmationOwner& owner, const PlanDigest& digest) {
  std::vector<std::uint8_t> out;
  push_label(out, "fernquill-confirmation-v1");
  out.insert(out.end(), digest.begin(), digest.end());
  push_owner(out, owner);
  return out;
}

std::vector<std::uint8_t> copy_plan_binding(const ConfirmationOwner& owner) {
  std::vector<std::uint8_t> out;
  push_label(out, "fernquill-copy-plan-v1");
  push_owner(out, owner);
  return out;
}

}  // namespace fernquill::confirmation
