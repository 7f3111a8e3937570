// The navigator: the page that plays a disc in a browser (its files built into the tool),
// the data it reads, a local web server for one image, and the export to a folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "media/media.h"
#include "vcd/pbc_disc.h"

namespace pbc::web {

// One disc as the page sees it: the image it is read from (its media are read from there on
// every request), the decoded disc (as it is, or as a mend would leave it) and what the page
// reads about it.
struct Site {
    std::string image; // the path as given
    bool after = false;
    PbcDisc disc;
    std::vector<media::ItemSpan> items; // the play items the page can play, by number
    std::string disc_json;
    std::string play_json;
};

// The site of `disc`, read from `image`.
Site make_site(const std::string& image, bool after, PbcDisc disc);

// One file of the URL space: its content type, and its bytes unless it is a play item's
// medium (then `item` names it; its bytes are read from the image).
struct Resource {
    std::string type;
    std::string_view body; // the page's files and the site's data, for as long as `site` lives
    const media::ItemSpan* item = nullptr;
};
// What `path` (decoded, as HTTP gives it) names: exactly one of the page's paths, or nothing.
std::optional<Resource> resource(const Site& site, const std::string& path);

// The paths of the site, "/" aside, each once: the page's files, disc.json, play.json and one
// medium for each play item.
std::vector<std::string> paths(const Site& site);

// Gives the bytes of a play item's medium (its MPEG-TS stream or its PNG picture), read from
// `disc`, to `sink`. The server and the export both use it.
Status write_medium(DiscImage& disc, const media::ItemSpan& item, const media::Sink& sink);

// Serves the site on 127.0.0.1, on `port` (0: a free one), until SIGINT or SIGTERM; prints
// "Serving IMAGE at http://127.0.0.1:PORT/" on `out` as its first line once it listens.
// Fails (255) when it cannot listen.
Status serve(const Site& site, int port, std::FILE* out);

// Writes the site's files to the folder `dir`: created when missing; refused (2) when it
// exists and is not empty, unless `force`, which replaces it. The folder is written beside
// `dir` under another name and renamed into place, so that `dir` is never half written.
Status export_html(const Site& site, const std::string& dir, bool force);

} // namespace pbc::web
