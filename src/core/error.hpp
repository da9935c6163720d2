#pragma once
// VavizError: the one error type of the native side. The page receives its
// display text, "<prefix>: <message>", whenever a command fails; a Plain error
// is a sentence for the user and displays as it stands.

#include <exception>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qm_vaviz {

class VavizError {
 public:
  enum class Kind {
    SessionExpired,
    StepUpRequired,
    FactorUnapproved,
    InvalidVaultRef,
    SecretResolution,
    Http,
    Store,
    Oauth2,
    Internal,
    Plain,
  };

  VavizError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static VavizError session_expired(std::string m) { return {Kind::SessionExpired, std::move(m)}; }
  static VavizError step_up_required(std::string m) { return {Kind::StepUpRequired, std::move(m)}; }
  static VavizError factor_unapproved(std::string m) { return {Kind::FactorUnapproved, std::move(m)}; }
  static VavizError invalid_vault_ref(std::string m) { return {Kind::InvalidVaultRef, std::move(m)}; }
  static VavizError secret_resolution(std::string m) { return {Kind::SecretResolution, std::move(m)}; }
  static VavizError http(std::string m) { return {Kind::Http, std::move(m)}; }
  static VavizError store(std::string m) { return {Kind::Store, std::move(m)}; }
  static VavizError oauth2(std::string m) { return {Kind::Oauth2, std::move(m)}; }
  static VavizError internal(std::string m) { return {Kind::Internal, std::move(m)}; }
  static VavizError plain(std::string m) { return {Kind::Plain, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  static std::string_view prefix(Kind kind);
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using VResult = Result<T, VavizError>;

// What every command that needs a session answers when there is none.
VavizError session_gone();

// The error of code that failed unexpectedly (an exception nobody caught):
// "internal error: " and what the exception says ("out of memory" for a failed allocation).
VavizError internal_error(std::exception_ptr failure);

// A platform failure text as the error of the domain call that met it.
template <class T>
VResult<T> plain_errors(Result<T, std::string> result) {
  if (!result) return err(VavizError::plain(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace qm_vaviz
