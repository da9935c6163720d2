#pragma once
// The refusals of the sync and team calls: after the step-up check of the
// frame, "<what> returned <status>", and for the calls that carry a document
// or a share the start of the server's body after a dash, where the server's
// reasons (a document refused for holding a literal secret) reach the page.

#include <string>
#include <string_view>

#include "vault/broker.hpp"

namespace qm_vaviz::sync {

inline VavizError returned(std::string_view what, const auth::Reply& reply, std::string_view activity) {
  return broker::refusal(reply, activity,
                         VavizError::http(std::string(what) + " returned " + broker::status_text(reply.status)));
}

inline VavizError returned_quoting(std::string_view what, const auth::Reply& reply, std::string_view activity) {
  return broker::refusal(reply, activity,
                         VavizError::http(std::string(what) + " returned " + broker::status_text(reply.status) +
                                          " \u2014 " + broker::excerpt(reply)));
}

}  // namespace qm_vaviz::sync
