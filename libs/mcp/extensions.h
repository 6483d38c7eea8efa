#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace fernquill::mcp {

// Typed attachments of one request: what an HTTP middleware learned about the
// caller (for example its identity) and a handler reads back by type.
class Extensions {
 public:
  // Replaces any earlier attachment of the same type.
  template <typename T>
  void insert(T value) {
    entries_[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
  }

  template <typename T>
  const T* get() const {
    const auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::map<std::type_index, std::shared_ptr<const void>> entries_;
};

}  // namespace fernquill::mcp
