// The page's files as the build embeds them (web_assets.cpp, made by tools/embed_files).
#pragma once

#include <cstddef>
#include <span>

namespace pbc::web {

struct Asset {
    const char* path; // its URL path: "/index.html", "/vendor/jsmpeg.js"
    const char* type; // its content type
    const char* data;
    std::size_t size;
};

std::span<const Asset> assets();

} // namespace pbc::web
