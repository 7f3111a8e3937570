// Writes a C++ source that holds files as byte strings, with the URL path and the content
// type of each (a text type gets "; charset=utf-8"): the page's files built into pbcinfo.
//   embed_files OUT.cpp URL TYPE FILE [URL TYPE FILE...]
// Needs only the standard library; the output is written beside OUT.cpp and renamed over it,
// so that a build stopped halfway never leaves half a source.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The bytes as a string literal: printable characters as they are, the rest as three-digit
// octal escapes (an octal escape takes at most three digits, so what follows is safe), one
// line every 96 bytes.
void literal(std::ostream& out, const std::string& bytes) {
    out << "\"";
    std::size_t column = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out << '\\' << c;
        } else if (u >= 0x20 && u < 0x7f && u != '?') {
            out << c;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", u);
            out << esc;
        }
        if (++column == 96) {
            out << "\"\n\"";
            column = 0;
        }
    }
    out << "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: embed_files OUT.cpp URL TYPE FILE [URL TYPE FILE...]\n");
        return 2;
    }
    const std::string out_path = argv[1];
    std::ostringstream out;
    out << "// Made by tools/embed_files at build time; not to be edited.\n"
           "#include \"web/assets.h\"\n\nnamespace pbc::web {\n\nnamespace {\n\n";
    std::vector<std::string> entries;
    for (int i = 2; i + 2 < argc; i += 3) {
        std::ifstream in(argv[i + 2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "embed_files: cannot read %s\n", argv[i + 2]);
            return 1;
        }
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const int n = (i - 2) / 3;
        out << "// " << argv[i + 2] << "\nconstexpr char kFile" << n << "[] =\n";
        literal(out, bytes);
        out << ";\n\n";
        // A text type is always UTF-8 here (a CMake list cannot hold the "; charset=").
        std::string type = argv[i + 1];
        if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
        entries.push_back("    {\"" + std::string(argv[i]) + "\", \"" + type + "\", kFile" +
                          std::to_string(n) + ", " + std::to_string(bytes.size()) + "},\n");
    }
    out << "constexpr Asset kAssets[] = {\n";
    for (const std::string& e : entries)
        out << e;
    out << "};\n\n} // namespace\n\nstd::span<const Asset> assets() { return kAssets; }\n\n"
           "} // namespace pbc::web\n";
    const std::string temp = out_path + ".part";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::fprintf(stderr, "embed_files: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
        std::fprintf(stderr, "embed_files: cannot rename %s\n", temp.c_str());
        return 1;
    }
    return 0;
}
