// The navigator's site: the page's files, the data it reads about the disc, and the play
// items' media, by path.
#include "web/web.h"

#include <map>
#include <set>

#include "common/json.h"
#include "common/state.h"
#include "inspect/report.h"
#include "player/model.h"
#include "player/player.h"
#include "web/assets.h"

namespace pbc::web {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTsType = "video/mp2t";
constexpr const char* kPngType = "image/png";

// A path of the page from its relative URL. (Appended rather than "/" + url, which GCC 12
// warns of wrongly in an optimised build.)
std::string rooted(const std::string& url) {
    std::string path = "/";
    path += url;
    return path;
}

std::string trimmed(const std::string& s) {
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::string media_url(const media::ItemSpan& item) {
    return "media/" + std::to_string(item.item) + (item.still ? ".png" : ".ts");
}

// The play items of the lists of both tables that the disc can play, by number.
std::vector<media::ItemSpan> playable_items(const PbcDisc& d) {
    std::set<std::uint16_t> numbers;
    for (const PbcTable* t : {&d.psd, &d.psd_x})
        for (const PbcList& l : t->lists)
            for (const std::uint16_t item : l.items)
                if (item != 0) numbers.insert(item);
    std::vector<media::ItemSpan> items;
    for (const std::uint16_t n : numbers)
        if (const std::optional<media::ItemSpan> span = media::item_span(d, n))
            items.push_back(*span);
    return items;
}

// The hotspot areas of the menus of the table the player plays (EXT/PSD_X.VCD's extended
// selection lists, PSD.SVD's selection lists), by LID: each with the key it stands for, its
// corners 0 to 255 across and down the picture. The areas are in the order of the list's
// links (prev, next, return, default), then one for each selection; empty ones are left out.
std::string areas_json(const PbcDisc& d) {
    static const char* const kLinkKeys[] = {"prev", "next", "return", "default"};
    constexpr std::size_t kLinks = 4;
    std::map<int, std::string> lists;
    for (const PbcList& l : player::Model(d).lists()) {
        if (!l.is_menu() || l.lid == 0) continue;
        std::string areas;
        for (std::size_t i = 0; i < l.areas.size(); ++i) {
            const PbcArea& a = l.areas[i];
            if (a.empty() || (i >= kLinks && i - kLinks >= l.selections.size())) continue;
            const std::string key =
                i < kLinks ? kLinkKeys[i] : std::to_string(l.bsn + (i - kLinks));
            areas += std::string(areas.empty() ? "" : ", ") + "{\"key\": " + json::quote(key) +
                     ", \"area\": [" + std::to_string(a.x1) + ", " + std::to_string(a.y1) + ", " +
                     std::to_string(a.x2) + ", " + std::to_string(a.y2) + "]}";
        }
        if (!areas.empty()) lists.emplace(l.lid, "[" + areas + "]");
    }
    std::string s;
    const char* sep = "";
    for (const auto& [lid, areas] : lists) {
        s += sep + json::quote(std::to_string(lid)) + ": " + areas;
        sep = ", ";
    }
    return s;
}

std::string make_disc_json(const Site& site, const std::string& table) {
    const PbcDisc& d = site.disc;
    const std::string name = site.image.substr(path_name_start(site.image));
    std::string s = "{\n  \"image\": " + json::quote(name) +
                    ",\n  \"after\": " + (site.after ? "true" : "false") +
                    ",\n  \"album\": " + json::quote(trimmed(d.album_id)) +
                    ",\n  \"volume\": " + std::to_string(d.volume_number) +
                    ",\n  \"volumes\": " + std::to_string(d.volume_count) +
                    ",\n  \"table\": " + json::quote(table) +
                    ",\n  \"svcd\": " + (d.svcd ? "true" : "false") +
                    ",\n  \"dot\": " + json::quote(dot_graph(d)) + ",\n  \"nodes\": {";
    // dot_graph names the node of each list of PSD.VCD after where it starts: "u" and its
    // offset in 8-byte units.
    std::map<int, std::string> nodes;
    for (const PbcList& l : d.psd.lists)
        if (l.type != vcd::kEndList)
            nodes.emplace(l.lid, std::string("u").append(std::to_string(l.unit)));
    const char* sep = "";
    for (const auto& [lid, node] : nodes) {
        s += sep + json::quote(std::to_string(lid)) + ": " + json::quote(node);
        sep = ", ";
    }
    s += "},\n  \"areas\": {" + areas_json(site.disc);
    s += "},\n  \"items\": {";
    sep = "\n    ";
    for (const media::ItemSpan& item : site.items) {
        s += sep + json::quote(std::to_string(item.item)) +
             ": {\"kind\": " + json::quote(item.still ? "still" : "motion") +
             ", \"url\": " + json::quote(media_url(item)) +
             ", \"sectors\": " + std::to_string(item.sectors) + "}";
        sep = ",\n    ";
    }
    return s + (site.items.empty() ? "}\n}\n" : "\n  }\n}\n");
}

const Asset* find_asset(const std::string& path) {
    for (const Asset& a : assets())
        if (path == a.path) return &a;
    return nullptr;
}

// "/media/N.ts" or "/media/N.png": N in decimal, without leading zeros, as media_url writes it.
const media::ItemSpan* find_item(const Site& site, const std::string& path) {
    const std::string prefix = "/media/";
    if (path.rfind(prefix, 0) != 0) return nullptr;
    for (const media::ItemSpan& item : site.items)
        if (path == rooted(media_url(item))) return &item;
    return nullptr;
}

} // namespace

Site make_site(const std::string& image, bool after, PbcDisc disc) {
    Site site;
    site.image = image;
    site.after = after;
    site.disc = std::move(disc);
    site.items = playable_items(site.disc);
    // What `pbcinfo --play --json` prints for the disc, without keys.
    site.play_json = player::play_json(site.disc, {});
    site.disc_json = make_disc_json(site, player::Model(site.disc).table().psd_name);
    return site;
}

std::optional<Resource> resource(const Site& site, const std::string& path) {
    if (const Asset* a = find_asset(path == "/" ? "/index.html" : path))
        return Resource{a->type, std::string_view(a->data, a->size)};
    if (path == "/disc.json") return Resource{kJsonType, site.disc_json};
    if (path == "/play.json") return Resource{kJsonType, site.play_json};
    if (const media::ItemSpan* item = find_item(site, path))
        return Resource{item->still ? kPngType : kTsType, "", item};
    return std::nullopt;
}

std::vector<std::string> paths(const Site& site) {
    std::vector<std::string> out;
    for (const Asset& a : assets())
        out.emplace_back(a.path);
    out.emplace_back("/disc.json");
    out.emplace_back("/play.json");
    for (const media::ItemSpan& item : site.items)
        out.push_back(rooted(media_url(item)));
    return out;
}

Status write_medium(DiscImage& disc, const media::ItemSpan& item, const media::Sink& sink) {
    if (!item.still) return media::play_ts(disc, item, sink);
    Result<std::vector<std::uint8_t>> png = media::still_png(disc, item);
    if (!png.ok()) return png.failure();
    sink(CBytes(png.value().data(), png.value().size()));
    return {};
}

} // namespace pbc::web
