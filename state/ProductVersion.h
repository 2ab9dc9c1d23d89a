#pragma once

/** The product's version, as the host state records it and the window shows it. */
inline constexpr const char* kPluginVersion = "1.0.0";
