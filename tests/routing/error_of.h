#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"

namespace fernquill::routing::testing {

// The outermost message of the error that `body` throws, or "<no error>".
template <typename F>
std::string error_of(F&& body) {
  try {
    body();
  } catch (const base::Error& e) {
    return e.message();
  }
  return "<no error>";
}

template <typename F>
base::Error error_value_of(F&& body) {
  try {
    body();
  } catch (const base::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return base::Error("<no error>");
}

}  // namespace fernquill::routing::testing
