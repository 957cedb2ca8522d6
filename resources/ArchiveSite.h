#pragma once
// The web archive's site root: scheme, host and, when not 80, the port
// ("http://host" or "http://host:port"), with no path. The text search builds
// its search address on it and the message locator fetches only pages of this
// site. Empty while no archive is chosen: every archive fetch is then refused.
inline constexpr char kArchiveSiteRoot[] = "";
