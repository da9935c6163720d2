#pragma once
// Fixed facts about this build. The two bases are CMake options.

#ifndef QM_VAVIZ_DEFAULT_API_BASE
#define QM_VAVIZ_DEFAULT_API_BASE "https://quillmarn.example.com"
#endif
#ifndef QM_VAVIZ_UPDATE_FEED_BASE
#define QM_VAVIZ_UPDATE_FEED_BASE "https://updates.quillmarn.example.com/updates/vaviz"
#endif

namespace qm_vaviz::app_info {

inline constexpr const char* kProductName = "Plorvex API";
inline constexpr const char* kPackageName = "qm-vaviz";
inline constexpr const char* kVersion = "1.1.6";
inline constexpr const char* kAppId = "com.quillmarn.PlorvexApi";
inline constexpr const char* kDeepLinkScheme = "plorvex-api";
inline constexpr const char* kAssetScheme = "plorvex";
inline constexpr const char* kPageOrigin = "plorvex://localhost/";
inline constexpr const char* kDefaultApiBase = QM_VAVIZ_DEFAULT_API_BASE;
inline constexpr const char* kUpdateFeedBase = QM_VAVIZ_UPDATE_FEED_BASE;
inline constexpr const char* kUpdateChannel = "latest";
// The style source admits, besides the page's own files, the one fixed <style> of the
// visualizer's frame by its SHA-256 (the page's template.test.ts pins the same hash).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; "
    "style-src 'self' 'sha256-XOmiZ/mxmN3KhFfmKQefub/efjKtgRZIn4ZRtFlH+PU='";

}  // namespace qm_vaviz::app_info
