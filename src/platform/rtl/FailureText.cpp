// SPDX-License-Identifier: MIT
// One text for every failure shown to a user (see FailureText.h).
#include "platform/rtl/FailureText.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

std::string MessageOf(const std::exception& E) {
  const std::string text = E.what();
  return text.empty() ? "unexplained failure" : text;
}

std::string MessageWithDetail(const Exception& E) {
  const std::string message = MessageOf(E);
  return E.Detail().empty() ? message : message + " (" + E.Detail() + ")";
}

std::string MessageOf(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return MessageOf(e);
  } catch (...) {
    return "unexplained failure";
  }
}

}  // namespace fonora
