#include "core/error.hpp"

namespace qm_vaviz {

std::string_view VavizError::prefix(Kind kind) {
  switch (kind) {
    case Kind::SessionExpired: return "session_expired";
    case Kind::StepUpRequired: return "step_up_required";
    case Kind::FactorUnapproved: return "factor_unapproved";
    case Kind::InvalidVaultRef: return "invalid vault ref";
    case Kind::SecretResolution: return "secret resolution failed";
    case Kind::Http: return "http error";
    case Kind::Store: return "store error";
    case Kind::Oauth2: return "oauth2 error";
    case Kind::Plain: return "";
  }
  return "error";
}

std::string VavizError::display() const {
  if (kind_ == Kind::Plain) return message_;
  std::string text(prefix(kind_));
  text += ": ";
  text += message_;
  return text;
}

VavizError session_gone() { return VavizError::session_expired("you are not signed in to Plorvex"); }

}  // namespace qm_vaviz
