#pragma once
// The embedded bundle as the window serves it: the page's files under the
// page's origin, each with its content type and the content security policy,
// and the bundle's other files (the bridge scripts, the icon) as bytes.

#include <optional>
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace qm_vaviz::page_assets {

// The bytes of one file of the bundle, or nothing when it holds none there.
std::optional<std::string> bundled(const char* resource_path);

// The answer to an asset request: only for the page's origin, "/" being the
// start page; nothing when the bundle holds no such file.
std::optional<window::Asset> serve(const window::AssetRequest& request);

// The Content-Type sent for a page file, by its name's ending.
const char* content_type_for(std::string_view path);

}  // namespace qm_vaviz::page_assets
