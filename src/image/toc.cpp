// cdrdao TOC files: a header (the kind of disc, a catalog number, CD-TEXT) and the tracks,
// each made of the data files, zero data and silence that follow each other on the disc,
// with START where its INDEX 01 lies. The disc is laid out as cdrdao writes it: track 1's
// first sector at 00:02:00, and every sector of every track (pregaps, zero data, data) right
// after the one before it.
#include <array>
#include <optional>
#include <string_view>

#include "image/cue.h"
#include "image/image.h"
#include "image/track_map.h"
#include "platform/file.h"
#include "vcd/records.h"

namespace pbc {

namespace {

// A TOC file is a few kilobytes, CD-TEXT and all; anything this large is not one.
constexpr std::int64_t kTocLimit = 1 << 20;
// Track numbers come from the order of the TRACK statements, starting at 1, so this limit keeps
// them to two digits.
constexpr int kMaxTracks = 99;
// START marks INDEX 01 and the INDEX statements count on from there, so 98 of them reach INDEX 99.
constexpr std::size_t kMaxIndexes = 98;
// Audio lengths may be given in samples: 16-bit stereo, 588 of them a sector.
constexpr std::int64_t kSampleBytes = 4;
// With 4 bytes a sample, 588 * 4 = 2352 bytes, one raw sector; samples_fit compares a track's
// block size with this product.
constexpr std::int64_t kSamplesPerSector = 588;
// Added to the block size of a sector for RW and RW_RAW alike, so the two differ in name only as
// far as the layout is concerned.
constexpr std::int64_t kSubChannelBytes = 96;

// The modes a TOC can name. Mode0 can reach the parser only through ZERO, and Mode2Form2 is
// recognised as a track mode just so that start_track can refuse it with a message of its own.
enum class Mode {
    Audio,
    Mode0,
    Mode1,
    Mode1Raw,
    Mode2,
    Mode2Raw,
    Mode2Form1,
    Mode2Form2,
    Mode2Mix
};
enum class SubChannel { None, Rw, RwRaw };

struct ModeName {
    std::string_view name;
    Mode mode;
};
// Names are compared as whole words, so MODE1 does not shadow MODE1_RAW and the order of the
// entries is free.
constexpr std::array<ModeName, 9> kModes = {{{"AUDIO", Mode::Audio},
                                             {"MODE0", Mode::Mode0},
                                             {"MODE1", Mode::Mode1},
                                             {"MODE1_RAW", Mode::Mode1Raw},
                                             {"MODE2", Mode::Mode2},
                                             {"MODE2_RAW", Mode::Mode2Raw},
                                             {"MODE2_FORM1", Mode::Mode2Form1},
                                             {"MODE2_FORM2", Mode::Mode2Form2},
                                             {"MODE2_FORM_MIX", Mode::Mode2Mix}}};

// MODE0 (a sector of zeros) is a mode of ZERO data only, not of a track.
std::optional<Mode> mode_named(std::string_view word, bool of_track) {
    // For a track, MODE0 falls through to the empty result, and start_track then reports it like
    // any word that is not a mode.
    for (const ModeName& m : kModes)
        if (word == m.name && !(of_track && m.mode == Mode::Mode0)) return m.mode;
    return std::nullopt;
}

// An empty result tells the caller that the word is no sub-channel mode; the caller then leaves it
// unread, to be taken as whatever comes next.
std::optional<SubChannel> sub_channel_named(std::string_view word) {
    if (word == "RW") return SubChannel::Rw;
    if (word == "RW_RAW") return SubChannel::RwRaw;
    return std::nullopt;
}

// What a sector of the mode takes in a data file, as cdrdao counts it.
std::int64_t block_bytes(Mode mode, SubChannel sub) {
    // Examples: MODE2_FORM_MIX takes 2336 bytes, and MODE2_RAW with RW takes 2352 + 96 = 2448.
    // Byte lengths in the TOC are divided by this result, while positions in the files are
    // computed with sector_bytes of the track's layout, so for any track that is accepted the two
    // have to agree.
    std::int64_t bytes = 2352;
    switch (mode) {
    case Mode::Audio:
    case Mode::Mode1Raw:
    case Mode::Mode2Raw:
        bytes = 2352;
        break;
    case Mode::Mode0:
    case Mode::Mode2:
    case Mode::Mode2Mix:
        bytes = 2336;
        break;
    case Mode::Mode1:
    case Mode::Mode2Form1:
        bytes = 2048;
        break;
    case Mode::Mode2Form2:
        bytes = 2324;
        break;
    }
    return sub == SubChannel::None ? bytes : bytes + kSubChannelBytes;
}

// One unit of the text. For a String, the text is already unescaped and has no quotes; for a mark,
// it is the mark itself, so that error messages can show it. The line is the one the token starts
// on, which is also where it ends, since a string may not cross a line end.
struct Token {
    enum Kind { Word, String, Open, Close, Hash, Comma };
    Kind kind = Word;
    std::string text;
    int line = 0;
};

struct TocError {
    int line = 0;
    std::string what;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative
// and pass for control characters.
bool is_control(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Left in place, the three bytes of a UTF-8 byte order mark would become part of the first word,
// and no keyword would match it.
std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// A string: \" is a quote and a backslash with three octal digits the byte they give; any
// other backslash stands for itself (Windows paths keep theirs).
bool read_string(std::string_view text, std::size_t& i, std::string& out) {
    // On entry i is at the opening quote; on success it is just past the closing one. False means
    // that the line or the text ended first, and out then holds a partial string that must not be
    // used.
    out.clear();
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') return false;
        if (c == '"') {
            ++i;
            return true;
        }
        // This test comes after the one for a bare quote and looks one character ahead, so an
        // escaped quote is added to the string instead of ending it.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            out += '"';
            ++i;
            continue;
        }
        // The first digit stops at 3 so that the value fits a byte: \101 gives 1 * 64 + 0 * 8 + 1
        // = 65, the letter A, and \377 gives 255. A sequence such as \400 does not match and is
        // kept as four plain characters.
        if (c == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += c;
    }
    return false;
}

// Splits the text into words, strings and the marks { } # , ; a comment runs from // to the
// end of its line. A line ends at LF, CRLF or a lone CR.
bool tokenize(std::string_view text, std::vector<Token>& out, TocError& err) {
    // A first pass looks for control characters in the whole text before any token is made. A
    // binary file is thus reported as such, and not by some chance error such as an unclosed
    // quote.
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_control(static_cast<unsigned char>(text[i]))) {
            err = {line, "not a text file (a TOC file holds only text)"};
            return false;
        }
        // The CR of a CRLF is not counted, because its LF is counted on the next step; a lone CR
        // counts as a line end of its own.
        if (text[i] == '\n' || (text[i] == '\r' && text.substr(i, 2) != "\r\n")) ++line;
    }
    line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Stops in front of the line end, so that the branch above still sees it and counts the
        // line. A // inside a string does not get here, because read_string takes the whole string
        // at once.
        if (text.substr(i, 2) == "//") {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r')
                ++i;
            continue;
        }
        Token t;
        t.line = line;
        if (c == '"') {
            t.kind = Token::String;
            if (!read_string(text, i, t.text)) {
                err = {line, "a quote is not closed"};
                return false;
            }
        } else if (c == '{' || c == '}' || c == '#' || c == ',') {
            t.kind = c == '{'   ? Token::Open
                     : c == '}' ? Token::Close
                     : c == '#' ? Token::Hash
                                : Token::Comma;
            t.text = std::string(1, c);
            ++i;
        } else {
            // A word ends at a blank, a quote, a mark or a comment, so #100 gives a Hash and the
            // word 100 with no blank needed. The first character has already failed all these
            // tests, so at least one is taken and the outer loop moves on.
            while (i < text.size() && !is_blank(text[i]) &&
                   std::string_view("\"{}#,").find(text[i]) == std::string_view::npos &&
                   text.substr(i, 2) != "//")
                t.text += text[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

// The limit on digits is what rules out overflow: callers allow at most 12, and a value below
// 10^12 can still be multiplied by a sector size of a few thousand bytes in 64 bits. On failure
// out may hold a partial value, as 12 for 12x.
bool parse_digits(std::string_view s, std::size_t max_digits, std::int64_t& out) {
    if (s.empty() || s.size() > max_digits) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// mm:ss:ff, 75 frames (sectors) a second.
bool parse_msf(std::string_view s, std::int64_t& sectors) {
    // When the first colon is missing, b takes the same npos, so the one test below covers both
    // colons. A third colon ends up in the last part, which parse_digits then refuses.
    const std::size_t a = s.find(':');
    const std::size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    std::int64_t m, sec, f;
    // Minutes may have four digits, since a length or position in a file is not bound to the two
    // digits of a disc address. Seconds stop at 59 and frames at 74.
    if (!parse_digits(s.substr(0, a), 4, m) || !parse_digits(s.substr(a + 1, b - a - 1), 2, sec) ||
        !parse_digits(s.substr(b + 1), 2, f) || sec > 59 || f > 74)
        return false;
    sectors = vcd::address_of(m, sec, f);
    return true;
}

// A length or a position: mm:ss:ff (sectors), or a plain number whose unit the statement
// gives (bytes of data, or samples of audio).
struct Amount {
    // Callers must look at this before using the value: when true the value is already in sectors,
    // otherwise it is in the statement's own unit and still has to be converted.
    bool msf = false;
    std::int64_t value = 0;
};

bool parse_amount(const Token& t, Amount& a) {
    if (t.kind != Token::Word) return false;
    // A colon alone decides the form, so 00:75 is read as a bad time and not as a number.
    a.msf = t.text.find(':') != std::string::npos;
    return a.msf ? parse_msf(t.text, a.value) : parse_digits(t.text, 12, a.value);
}

// A run of sectors of a track: `stored` ones in a file from byte `pos` on, or sectors that no
// file holds (PREGAP, ZERO, SILENCE).
struct Piece {
    // Pieces are built with positional initialisers throughout the parser, so a change in the
    // order of these fields has to be carried to each of those places. For a piece that is not
    // stored, file and pos mean nothing.
    bool stored = false;
    // Index into TocSheet::files, and into the list of sizes that lay_out gathers in the same
    // order.
    std::size_t file = 0;
    std::int64_t pos = 0;
    std::int64_t sectors = -1; // -1: the rest of the file
    std::int64_t address = 0;  // disc address of its first sector, once laid out
    std::string keyword;
    int line = 0;
};

// One TRACK statement and what followed it. The parser fills in what the text says; size_pieces
// then replaces each open length, and lay_out sets the disc addresses of the pieces.
struct TocTrack {
    int number = 0;
    std::string mode_text; // as the TOC writes it, with its sub-channel mode
    Mode mode = Mode::Mode2Raw;
    SubChannel sub = SubChannel::None;
    TrackType type = TrackType::Mode2;
    SectorLayout layout = SectorLayout::Raw;
    int line = 0;
    std::vector<Piece> pieces;
    // START (or PREGAP): a time from the track's first sector, or the pieces before it.
    bool started = false;
    // Sectors from the track's first one, or -1 when START came without a time; start_after
    // decides in that case.
    std::int64_t start_at = -1;
    // How many pieces came before a bare START. The sectors of those pieces may be unknown until
    // the file sizes are, which is why a count is kept here and not a time.
    std::size_t start_after = 0;
    int start_line = 0;
    std::vector<std::pair<std::int64_t, int>> indexes; // INDEX times after START, and lines
};

// Each path stands once in files, and pieces refer to it by index; entries may be appended but not
// reordered or removed while pieces exist.
struct TocSheet {
    std::vector<MapFile> files;
    std::vector<TocTrack> tracks;
};

// How a track of this mode is stored, or nothing when no layout holds it.
std::optional<SectorLayout> layout_of(Mode mode, SubChannel sub) {
    // Sub-channel bytes are accepted behind 2352-byte sectors only, so MODE2_RAW with RW gives
    // RawSub but MODE2 with RW gives nothing. MODE1 and MODE2_FORM1 share Cooked, as both store
    // 2048 bytes a sector.
    switch (mode) {
    case Mode::Audio:
    case Mode::Mode1Raw:
    case Mode::Mode2Raw:
        return sub == SubChannel::None ? SectorLayout::Raw : SectorLayout::RawSub;
    case Mode::Mode2:
    case Mode::Mode2Mix:
        if (sub == SubChannel::None) return SectorLayout::Mode2;
        break;
    case Mode::Mode1:
    case Mode::Mode2Form1:
        if (sub == SubChannel::None) return SectorLayout::Cooked;
        break;
    case Mode::Mode0:
    case Mode::Mode2Form2:
        break;
    }
    return std::nullopt;
}

// A reading position in the token list. It keeps a reference, so the list has to outlive it. At
// the end peek() is null and next_is() is false, so a caller that has seen next_is() succeed may
// dereference peek().
struct Cursor {
    const std::vector<Token>& tokens;
    std::size_t at = 0;
    const Token* peek() const { return at < tokens.size() ? &tokens[at] : nullptr; }
    bool next_is(Token::Kind kind) const { return peek() != nullptr && peek()->kind == kind; }
    // A word that starts with a digit: a number or a time, never a keyword.
    bool next_is_number() const {
        return next_is(Token::Word) && !peek()->text.empty() && peek()->text[0] >= '0' &&
               peek()->text[0] <= '9';
    }
};

// The statements of a TOC file, read into its files and tracks.
struct Parser {
    // Statements are read one by one into sheet_, always adding to the last track. Methods that
    // return bool have put a message into err_ by way of fail() when they return false, and
    // parse() hands out that message or the finished sheet.
    Parser(const std::vector<Token>& tokens, std::string folder)
        : in_{tokens}, folder_(std::move(folder)) {}

    // Moves the sheet out, so a Parser is good for one call. On success err is left as it was.
    std::optional<TocSheet> parse(TocError& err) {
        if (!statements() || !finish()) {
            err = err_;
            return std::nullopt;
        }
        return std::move(sheet_);
    }

    // Always returns false, so that a caller can report and leave in one statement.
    bool fail(int line, std::string what) {
        err_ = {line, std::move(what)};
        return false;
    }

    // Null while the header is being read, which is how statements() tells the header from the
    // tracks. The pointer goes into a vector, so it does not outlast the adding of another track.
    TocTrack* track() { return sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back(); }

    bool statements() {
        while (const Token* t = in_.peek()) {
            // The keyword is consumed here and its operands by the method that handles it.
            // Whatever that method leaves is taken as the next keyword, so in INDEX 00:01:00 5 the
            // 5 is reported as an unknown keyword.
            ++in_.at;
            if (t->kind != Token::Word)
                return fail(t->line,
                            "unexpected " + (t->kind == Token::String ? "string \"" + t->text + "\""
                                                                      : t->text));
            const std::string& w = t->text;
            const int line = t->line;
            bool ok = true;
            // The kind of disc is read and dropped; nothing in the sheet depends on it.
            if (w == "CD_DA" || w == "CD_ROM" || w == "CD_ROM_XA" || w == "CD_I" ||
                w == "CATALOG") {
                if (track())
                    return fail(line, w + " after the first TRACK: it belongs to the header");
                if (w == "CATALOG" && !take_string(w, line)) return false;
            } else if (w == "CD_TEXT") {
                // Tested ahead of the check for a track, because CD_TEXT may stand in the header
                // as well as inside a track.
                ok = skip_cd_text(line);
            } else if (w == "TRACK") {
                ok = start_track(line);
            } else if (!track()) {
                // Separates a misspelt word from a track statement that merely comes too early.
                if (!known_in_track(w)) return fail(line, "unknown keyword " + w);
                return fail(line, w + " before any TRACK");
            } else {
                ok = track_statement(w, line);
            }
            if (!ok) return false;
        }
        return true;
    }

    // Has to list the same keywords as track_statement handles. One left out here would be called
    // unknown when it stands before the first TRACK, although it is valid later.
    static bool known_in_track(const std::string& w) {
        for (const char* k : {"NO", "COPY", "PRE_EMPHASIS", "TWO_CHANNEL_AUDIO",
                              "FOUR_CHANNEL_AUDIO", "ISRC", "PREGAP", "START", "END", "INDEX",
                              "DATAFILE", "FILE", "AUDIOFILE", "ZERO", "SILENCE", "FIFO"})
            if (w == k) return true;
        return false;
    }

    // The string has to be there, but its content is neither checked nor kept: a catalog number or
    // an ISRC does not affect the layout.
    bool take_string(const std::string& keyword, int line) {
        if (!in_.next_is(Token::String))
            return fail(line, keyword + " needs a string in double quotes");
        ++in_.at;
        return true;
    }

    // CD-TEXT carries nothing the layout depends on: the block is skipped, braces balanced.
    bool skip_cd_text(int line) {
        if (!in_.next_is(Token::Open)) return fail(line, "CD_TEXT needs a block: CD_TEXT { ... }");
        // The opening brace is still unread, so the loop counts it first and depth becomes 1. For
        // { { } } it goes 1, 2, 1, 0 and the block ends at the 0. Braces inside strings do not
        // count, as they belong to String tokens.
        int depth = 0;
        while (const Token* t = in_.peek()) {
            ++in_.at;
            if (t->kind == Token::Open) ++depth;
            if (t->kind == Token::Close && --depth == 0) return true;
        }
        return fail(line, "the CD_TEXT block is not closed");
    }

    bool start_track(int line) {
        if (sheet_.tracks.size() >= static_cast<std::size_t>(kMaxTracks))
            return fail(line, "more than 99 tracks");
        // Built aside and added to the sheet only when the mode has been accepted, so track() does
        // not see a half-read track.
        TocTrack t;
        t.number = static_cast<int>(sheet_.tracks.size()) + 1;
        t.line = line;
        const std::optional<Mode> mode =
            in_.next_is(Token::Word) ? mode_named(in_.peek()->text, true) : std::nullopt;
        if (!mode)
            return fail(line, "TRACK needs a mode: AUDIO, MODE1, MODE1_RAW, MODE2, MODE2_RAW, "
                              "MODE2_FORM1, MODE2_FORM2 or MODE2_FORM_MIX");
        t.mode_text = in_.peek()->text;
        t.mode = *mode;
        ++in_.at;
        // The sub-channel mode is optional: any other word stays unread and becomes the next
        // statement.
        if (in_.next_is(Token::Word)) {
            if (const std::optional<SubChannel> sub = sub_channel_named(in_.peek()->text)) {
                t.sub = *sub;
                t.mode_text += " " + in_.peek()->text;
                ++in_.at;
            }
        }
        // Everything that is neither audio nor one of the two MODE1 forms belongs to Mode 2,
        // whatever the form.
        t.type = t.mode == Mode::Audio                               ? TrackType::Audio
                 : t.mode == Mode::Mode1 || t.mode == Mode::Mode1Raw ? TrackType::Mode1
                                                                     : TrackType::Mode2;
        const std::optional<SectorLayout> layout = layout_of(t.mode, t.sub);
        if (!layout) {
            // This mode has no layout with or without sub-channel data, hence its own message. Any
            // other mode that gets here failed because of RW or RW_RAW.
            if (t.mode == Mode::Mode2Form2)
                return fail(line, "track mode MODE2_FORM2 cannot be read: its 2324-byte sectors "
                                  "have lost their subheaders");
            return fail(line, "track mode " + t.mode_text +
                                  " cannot be read: sub-channel data (RW, RW_RAW) is read after "
                                  "2352-byte sectors only (AUDIO, MODE1_RAW, MODE2_RAW)");
        }
        t.layout = *layout;
        if (t.number == 1 && t.type != TrackType::Mode2)
            return fail(line, "track 1 is " + t.mode_text +
                                  ": a Video CD's track 1 is MODE2_RAW or MODE2");
        sheet_.tracks.push_back(std::move(t));
        return true;
    }

    // Handles one statement inside the current track. The reference t stays valid throughout,
    // since no statement handled here adds a track.
    bool track_statement(const std::string& w, int line) {
        TocTrack& t = *track();
        // These flags describe how audio is to be played or copied; they take no operand and
        // change nothing in the layout.
        if (w == "COPY" || w == "PRE_EMPHASIS" || w == "TWO_CHANNEL_AUDIO" ||
            w == "FOUR_CHANNEL_AUDIO")
            return true;
        if (w == "NO") {
            if (in_.next_is(Token::Word) &&
                (in_.peek()->text == "COPY" || in_.peek()->text == "PRE_EMPHASIS")) {
                ++in_.at;
                return true;
            }
            return fail(line, "NO needs COPY or PRE_EMPHASIS after it");
        }
        if (w == "ISRC") return take_string(w, line);
        if (w == "PREGAP") return pregap(t, line);
        if (w == "START" || w == "END") return start_or_end(t, w, line);
        if (w == "INDEX") {
            std::int64_t at;
            // Only the form with colons is taken; a plain number is refused, as INDEX has no unit
            // to read it in.
            if (!in_.next_is(Token::Word) || !parse_msf(in_.peek()->text, at))
                return fail(line, "INDEX needs a time: INDEX mm:ss:ff");
            ++in_.at;
            if (t.indexes.size() >= kMaxIndexes) return fail(line, "more than 98 INDEX in a track");
            // Whether the time lies inside the track can be told only when all its pieces have
            // been sized, so the line is kept with it for lay_out to report.
            t.indexes.emplace_back(at, line);
            return true;
        }
        if (w == "DATAFILE") return datafile(t, line);
        if (w == "FILE" || w == "AUDIOFILE") return audiofile(t, w, line);
        if (w == "ZERO") return zero(t, line);
        if (w == "SILENCE") return silence(t, line);
        if (w == "FIFO") return fail(line, "FIFO reads a pipe, which an image cannot hold");
        return fail(line, "unknown keyword " + w);
    }

    bool pregap(TocTrack& t, int line) {
        std::int64_t sectors;
        if (!in_.next_is(Token::Word) || !parse_msf(in_.peek()->text, sectors))
            return fail(line, "PREGAP needs a time: PREGAP mm:ss:ff");
        ++in_.at;
        // A zero length is refused first, then a second START, then a late PREGAP. A second PREGAP
        // is therefore reported as a START already given, because the first one set it.
        if (sectors == 0) return fail(line, "PREGAP of no length");
        if (t.started)
            return fail(line, "track " + std::to_string(t.number) +
                                  " already has its START (line " + std::to_string(t.start_line) +
                                  ")");
        if (!t.pieces.empty()) return fail(line, "PREGAP after the track's data: it comes first");
        // The pregap becomes the track's first piece, without a file behind it, and START falls
        // right after it. That is why start_at can simply be its length, and why start_after may
        // stay 0.
        t.pieces.push_back({false, 0, 0, sectors, 0, "PREGAP", line});
        t.started = true;
        t.start_at = sectors;
        t.start_line = line;
        return true;
    }

    // START, with a time or at the data given so far; END (where a post-gap starts, within
    // the track) moves nothing.
    bool start_or_end(TocTrack& t, const std::string& w, int line) {
        // Stays -1 for a bare START, which tells lay_out to go by the number of pieces before it.
        std::int64_t at = -1;
        if (in_.next_is_number()) {
            if (!parse_msf(in_.peek()->text, at))
                return fail(line, w + " takes a time: " + w + " [mm:ss:ff]");
            ++in_.at;
        }
        // Returns after the optional time has been read, so that a badly written END is still
        // refused and a good one does not leave its time behind as a stray word.
        if (w == "END") return true;
        if (t.started)
            return fail(line, "track " + std::to_string(t.number) +
                                  " already has its START (line " + std::to_string(t.start_line) +
                                  ")");
        t.started = true;
        t.start_at = at;
        // For ZERO, START, DATAFILE this is 1: the track starts where its second piece begins.
        t.start_after = t.pieces.size();
        t.start_line = line;
        return true;
    }

    bool file_name(const std::string& keyword, int line, std::size_t& file) {
        if (!in_.next_is(Token::String) || in_.peek()->text.empty())
            return fail(line, keyword + " needs a file name in double quotes");
        const std::string name = in_.peek()->text;
        ++in_.at;
        if (name == "-")
            return fail(line, keyword + " \"-\" reads standard input, which an image cannot hold");
        // An escape \000 gives a NUL byte, which ends a path where the system reads it: the
        // file opened would be another than the one named, and so would its journal.
        if (name.find('\0') != std::string::npos)
            return fail(line, keyword + "'s file name holds a NUL byte (\\000), which no file "
                                        "name can");
        // The folder is put straight in front of the name, so unless it is empty it must end in a
        // separator.
        const std::string path = path_is_absolute(name) ? name : folder_ + name;
        // The output parameter is the loop variable: it stops at the entry with the same path, or
        // ends one past the last, which is the index of the entry added below. Sharing an index
        // matters later, as place_start and add_span join pieces by comparing it. Paths are
        // compared as text, so two spellings of one file make two entries.
        for (file = 0; file < sheet_.files.size(); ++file)
            if (sheet_.files[file].path == path) return true;
        sheet_.files.push_back({name, path, line, false});
        return true;
    }

    // An optional #offset: bytes of the file before its data.
    bool offset(const std::string& keyword, int line, std::int64_t& bytes) {
        // Without a # the offset is 0 and nothing is consumed; that is a success, not an error.
        bytes = 0;
        if (!in_.next_is(Token::Hash)) return true;
        ++in_.at;
        if (!in_.next_is(Token::Word) || !parse_digits(in_.peek()->text, 12, bytes))
            return fail(line, keyword + ": # needs a byte offset: #123456");
        ++in_.at;
        return true;
    }

    // A number of bytes (or samples) as sectors of `block` bytes.
    bool whole_sectors(const std::string& keyword, int line, std::int64_t bytes, std::int64_t block,
                       std::int64_t& sectors) {
        // With 2352-byte sectors, 4704 bytes give 2 sectors and 5000 are refused, as 296 are left
        // over. Zero bytes give 0 sectors, and the caller decides what that means. Lengths in
        // samples arrive here already multiplied by 4, so the message speaks of bytes for them
        // too.
        if (bytes % block != 0)
            return fail(line, keyword + " length of " + std::to_string(bytes) +
                                  " bytes is not a whole number of " + std::to_string(block) +
                                  "-byte sectors");
        sectors = bytes / block;
        return true;
    }

    // DATAFILE "name" [#offset] [length]: the length in mm:ss:ff or bytes, the rest of the
    // file when it is left out or 0.
    bool datafile(TocTrack& t, int line) {
        Piece p{true, 0, 0, -1, 0, "DATAFILE", line};
        // The operands are read in the order the statement has them; when the name fails, the
        // offset is not looked at.
        if (!file_name("DATAFILE", line, p.file) || !offset("DATAFILE", line, p.pos)) return false;
        const std::int64_t block = block_bytes(t.mode, t.sub);
        if (in_.next_is_number()) {
            Amount a;
            if (!parse_amount(*in_.peek(), a))
                return fail(line, "DATAFILE's length " + in_.peek()->text +
                                      " is neither mm:ss:ff nor a number of bytes");
            ++in_.at;
            if (a.msf)
                p.sectors = a.value;
            else if (!whole_sectors("DATAFILE", line, a.value, block, p.sectors))
                return false;
            // A length of 0 is turned into the -1 of a missing one, so size_pieces has a single
            // case to resolve. This applies to both units.
            if (p.sectors == 0) p.sectors = -1;
        }
        t.pieces.push_back(p);
        return true;
    }

    // Audio samples stand for the sectors they fill only where a sector is 2352 bytes of them.
    bool samples_fit(const TocTrack& t, const std::string& keyword, int line) {
        // Passes for AUDIO, MODE1_RAW and MODE2_RAW without sub-channel data, where a sector is
        // 2352 bytes. AUDIO with RW has 2448 and is refused.
        if (block_bytes(t.mode, t.sub) == kSampleBytes * kSamplesPerSector) return true;
        return fail(line, keyword + " in a " + t.mode_text +
                              " track: its samples fill 2352-byte sectors without sub-channel "
                              "data only (use DATAFILE or ZERO)");
    }

    // FILE "name" [SWAP] [#offset] start [length]: times in mm:ss:ff or samples; the rest of
    // the file when the length is left out or 0.
    bool audiofile(TocTrack& t, const std::string& w, int line) {
        if (!samples_fit(t, w, line)) return false;
        Piece p{true, 0, 0, -1, 0, w, line};
        std::int64_t skip;
        if (!file_name(w, line, p.file)) return false;
        // SWAP concerns the byte order of the samples, not where they lie, so it is consumed and
        // dropped.
        if (in_.next_is(Token::Word) && in_.peek()->text == "SWAP") ++in_.at;
        if (!offset(w, line, skip)) return false;
        Amount start, length;
        if (!in_.next_is_number() || !parse_amount(*in_.peek(), start))
            return fail(line, w + " needs a start in mm:ss:ff or samples: " + w +
                                  " \"name\" [#offset] start [length]");
        ++in_.at;
        const std::int64_t block = block_bytes(t.mode, t.sub);
        // Offset and start add up to one byte position: #44 with a start of 1176 samples gives 44
        // + 1176 * 4 = 4748. The start need not fall on a sector boundary of the file; only the
        // length has to be whole sectors.
        p.pos = skip + (start.msf ? start.value * block : start.value * kSampleBytes);
        if (in_.next_is_number()) {
            if (!parse_amount(*in_.peek(), length))
                return fail(line, w + "'s length " + in_.peek()->text +
                                      " is neither mm:ss:ff nor a number of samples");
            ++in_.at;
            if (length.msf)
                p.sectors = length.value;
            else if (!whole_sectors(w, line, length.value * kSampleBytes, block, p.sectors))
                return false;
            if (p.sectors == 0) p.sectors = -1;
        }
        t.pieces.push_back(p);
        return true;
    }

    // ZERO [mode] [sub-channel mode] length: the length in mm:ss:ff or bytes of that mode.
    bool zero(TocTrack& t, int line) {
        // Both default to the track's own. A mode given here serves to turn a length in bytes into
        // sectors and is not kept: ZERO MODE0 4672 is 4672 / 2336 = 2 sectors, whatever the
        // track's mode.
        Mode mode = t.mode;
        SubChannel sub = t.sub;
        if (in_.next_is(Token::Word))
            if (const std::optional<Mode> m = mode_named(in_.peek()->text, false)) {
                mode = *m;
                ++in_.at;
            }
        if (in_.next_is(Token::Word))
            if (const std::optional<SubChannel> s = sub_channel_named(in_.peek()->text)) {
                sub = *s;
                ++in_.at;
            }
        Amount a;
        if (!in_.next_is_number() || !parse_amount(*in_.peek(), a))
            return fail(line, "ZERO needs a length in mm:ss:ff or bytes: ZERO [mode] length");
        ++in_.at;
        // The length goes in as read, which is right for mm:ss:ff; for a length in bytes,
        // whole_sectors replaces it on the next line.
        Piece p{false, 0, 0, a.value, 0, "ZERO", line};
        if (!a.msf && !whole_sectors("ZERO", line, a.value, block_bytes(mode, sub), p.sectors))
            return false;
        // Unlike in DATAFILE, 0 cannot mean the rest of a file, since there is no file.
        if (p.sectors == 0) return fail(line, "ZERO of no length");
        t.pieces.push_back(p);
        return true;
    }

    // SILENCE length: in mm:ss:ff or samples.
    bool silence(TocTrack& t, int line) {
        if (!samples_fit(t, "SILENCE", line)) return false;
        Amount a;
        if (!in_.next_is_number() || !parse_amount(*in_.peek(), a))
            return fail(line, "SILENCE needs a length in mm:ss:ff or samples: SILENCE length");
        ++in_.at;
        Piece p{false, 0, 0, a.value, 0, "SILENCE", line};
        // After samples_fit the block is 2352 bytes, so 1176 samples are 4704 bytes and 2 sectors.
        if (!a.msf && !whole_sectors("SILENCE", line, a.value * kSampleBytes,
                                     block_bytes(t.mode, t.sub), p.sectors))
            return false;
        if (p.sectors == 0) return fail(line, "SILENCE of no length");
        t.pieces.push_back(p);
        return true;
    }

    bool finish() {
        if (sheet_.tracks.empty()) return fail(0, "no TRACK: not a TOC file of a disc");
        // A PREGAP counts as a piece, so a track with nothing else passes here. It is refused in
        // lay_out, where its START turns out to lie at the end of the track.
        for (const TocTrack& t : sheet_.tracks)
            if (t.pieces.empty())
                return fail(t.line, "track " + std::to_string(t.number) +
                                        " has no DATAFILE, FILE, ZERO or SILENCE");
        return true;
    }

    Cursor in_;
    std::string folder_;
    TocSheet sheet_;
    TocError err_;
};

Failure toc_refusal(const std::string& path, int line, const std::string& what) {
    return description_refusal(path, line, what);
}

// The sectors of each stored piece, from the size of its file where the TOC leaves it out.
Status size_pieces(TocSheet& sheet, const std::vector<std::int64_t>& sizes,
                   const std::string& path) {
    // Afterwards no stored piece has an open length, and each one fits in its file; lay_out adds
    // up the sectors relying on that. The sizes must be in the order of sheet.files.
    for (TocTrack& t : sheet.tracks) {
        const std::int64_t block = sector_bytes(t.layout);
        for (Piece& p : t.pieces) {
            if (!p.stored) continue;
            const std::int64_t size = sizes[p.file];
            const std::string& name = sheet.files[p.file].name;
            const std::string from = p.pos > 0 ? " from byte " + std::to_string(p.pos) : "";
            // Checked first so that size - pos below is not negative. A position exactly at the
            // end of the file passes and leaves room for 0 sectors.
            if (p.pos > size)
                return toc_refusal(path, p.line,
                                   name + " is " + std::to_string(size) +
                                       " bytes long: its data cannot start at byte " +
                                       std::to_string(p.pos));
            if (p.sectors >= 0) {
                // Compares in sectors, rounding down: 5000 bytes from byte 0 hold 2 sectors of
                // 2352, so a length of 2 is accepted and 3 refused. Bytes left behind a stated
                // length are allowed.
                if (p.sectors > (size - p.pos) / block)
                    return toc_refusal(path, p.line,
                                       name + " is " + std::to_string(size) +
                                           " bytes long, too short for " +
                                           std::to_string(p.sectors) + " sectors of " +
                                           std::to_string(block) + " bytes" + from);
                continue;
            }
            // With no stated length the rest has to divide evenly, since a remainder suggests that
            // the mode or the offset does not match the file.
            if ((size - p.pos) % block != 0)
                return toc_refusal(path, p.line,
                                   name + " is " + std::to_string(size) +
                                       " bytes long, not a whole number of " +
                                       std::to_string(block) + "-byte sectors" + from);
            p.sectors = (size - p.pos) / block;
        }
    }
    return {};
}

// Where a track's sector at `start` is stored; for track 1 (the records are read from its
// file at one stride) as many sectors as follow it in the same file and on the disc.
void place_start(const TocSheet& sheet, std::size_t track, std::size_t piece, MapTrack& m) {
    // Expects m.start to lie in this piece, the piece to be stored and its address to be set. Of
    // the pieces that follow it reads only file, pos and sectors, because lay_out has not yet
    // given addresses to those of later tracks.
    const TocTrack& t = sheet.tracks[track];
    const Piece& p = t.pieces[piece];
    const std::int64_t block = sector_bytes(t.layout);
    m.file = p.file;
    // A START 150 sectors into a piece of 1000 that begins at byte 0, with 2352-byte sectors,
    // gives offset 352800 and 850 sectors held.
    m.offset = p.pos + (m.start - p.address) * block;
    m.held = p.sectors - (m.start - p.address);
    std::int64_t end = p.pos + p.sectors * block;
    // The first round goes on behind the given piece; each later track is then taken from its
    // first piece.
    for (std::size_t k = track, j = piece + 1; k < sheet.tracks.size(); ++k, j = 0) {
        const TocTrack& tk = sheet.tracks[k];
        for (; j < tk.pieces.size(); ++j) {
            const Piece& q = tk.pieces[j];
            // The run ends at the first piece that has no file, is in another file, has another
            // sector size or layout, or does not begin at the byte where the last one ended. Past
            // such a point, one offset and one stride would no longer find the right sectors.
            if (!q.stored || q.file != p.file || tk.layout != t.layout || q.pos != end) return;
            m.held += q.sectors;
            end += q.sectors * block;
        }
    }
}

// A track whose START lies in sectors that no file holds is named by the file nearest to it.
void place_unstored(const TocTrack& t, std::size_t piece, MapTrack& m) {
    // Looks ahead first, because the data behind the START belongs to the track proper; only when
    // there is none does the search go back. If the track has no stored piece at all, m is left as
    // it was.
    for (std::size_t j = piece; j < t.pieces.size(); ++j)
        if (t.pieces[j].stored) {
            m.file = t.pieces[j].file;
            m.offset = t.pieces[j].pos;
            return;
        }
    // The decrement inside the test makes the unsigned index run from piece - 1 down to 0, and not
    // at all when piece is 0.
    for (std::size_t j = piece; j-- > 0;)
        if (t.pieces[j].stored) {
            m.file = t.pieces[j].file;
            m.offset = t.pieces[j].pos;
            return;
        }
}

// Adds a stored piece to the map, or lengthens the last span when the piece carries on from it
// both in the file and on the disc. Only the last span is compared, so pieces have to arrive in
// disc order. Ten 2352-byte sectors from byte 0 at address 150, then ten from byte 23520 at
// address 160, become one span of 20.
void add_span(TrackMap& map, const Piece& p, SectorLayout layout) {
    if (p.sectors <= 0) return;
    const std::int64_t block = sector_bytes(layout);
    if (!map.spans.empty()) {
        MapSpan& last = map.spans.back();
        if (last.file == p.file && last.layout == layout &&
            last.offset + last.sectors * block == p.pos &&
            last.address + last.sectors == p.address) {
            last.sectors += p.sectors;
            return;
        }
    }
    map.spans.push_back({p.file, p.pos, p.address, p.sectors, layout});
}

// Sizes come first, then addresses track by track: each track's pieces are placed, its START and
// INDEX times checked, and its entry and spans added. The sheet is changed on the way, as open
// lengths and addresses are filled in.
Result<TrackMap> lay_out(TocSheet& sheet, const std::string& path, const SizeOf& size_of) {
    TrackMap map;
    map.start_term = "its START";
    map.mode2_term = "MODE2_RAW or MODE2 track";
    map.files = sheet.files;
    for (const MapFile& f : sheet.files)
        map.sizes.push_back(size_of(f.path));
    // A negative size is how size_of reports a file that cannot be opened. This has to be settled
    // before size_pieces computes with the sizes.
    for (std::size_t i = 0; i < sheet.files.size(); ++i)
        if (map.sizes[i] < 0) return Failure{kExitIo, "Can't open file: " + sheet.files[i].path};
    if (Status sized = size_pieces(sheet, map.sizes, path); !sized.ok()) return sized.failure();

    // Disc address of the current track's first sector, pregap included.
    std::int64_t next = vcd::kPregapSectors;
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        TocTrack& t = sheet.tracks[k];
        const std::string track = "track " + std::to_string(t.number);
        std::int64_t total = 0, before_start = 0;
        for (std::size_t j = 0; j < t.pieces.size(); ++j) {
            // Catches the sum just before the first piece behind a bare START. When START came
            // after the last piece the loop does not meet that index, and the line after the loop
            // covers it.
            if (j == t.start_after) before_start = total;
            t.pieces[j].address = next + total;
            total += t.pieces[j].sectors;
        }
        if (t.start_after == t.pieces.size()) before_start = total;
        // Possible when each piece takes the rest of its file and nothing is left there to take.
        if (total == 0) return toc_refusal(path, t.line, track + " holds no sectors");
        // A stated time wins, then a bare START, and with neither the track starts at its first
        // sector. With ZERO of 150 sectors, a bare START and 1000 sectors of data, total is 1150,
        // the pregap 150 and the length 1000.
        const std::int64_t pregap = t.start_at >= 0 ? t.start_at : t.started ? before_start : 0;
        // At least one sector must follow the START. Getting here takes a pregap above 0, so a
        // START or PREGAP was read and start_line is set.
        if (pregap >= total)
            return toc_refusal(path, t.start_line,
                               "START lies at or beyond the end of " + track + ", which has " +
                                   std::to_string(total) + " sectors");
        // INDEX times count from START, so in a track of length 1000 they may be 1 to 999. They
        // are checked but not carried into the map.
        for (const auto& [at, line] : t.indexes) {
            if (at == 0) return toc_refusal(path, line, "INDEX at the track's START");
            if (at >= total - pregap)
                return toc_refusal(path, line, "INDEX lies beyond the end of " + track);
        }
        MapTrack m;
        m.number = t.number;
        m.type = t.type;
        m.start = next + pregap;
        m.length = total - pregap;
        m.layout = t.layout;
        m.line = t.line;
        m.start_line = t.start_line;
        // The pieces follow each other without gaps and the START lies before the end of the
        // track, so exactly one piece contains it; a piece of 0 sectors cannot match.
        for (std::size_t j = 0; j < t.pieces.size(); ++j) {
            const Piece& p = t.pieces[j];
            if (m.start < p.address || m.start >= p.address + p.sectors) continue;
            if (p.stored) {
                place_start(sheet, k, j, m);
            } else if (k == 0) {
                // Without a START or PREGAP there is no line for it, as when the track opens with
                // ZERO, and the TRACK line is named instead.
                return toc_refusal(path, t.start_line > 0 ? t.start_line : t.line,
                                   "track 1 starts in the " + p.keyword + " of line " +
                                       std::to_string(p.line) +
                                       ", which no file holds: its records must be in a "
                                       "DATAFILE");
            } else {
                place_unstored(t, j, m);
            }
            break;
        }
        // Only Mode 2 tracks give spans. Stored pieces in front of the START are included, so data
        // in a pregap can be found as well.
        if (t.type == TrackType::Mode2)
            for (const Piece& p : t.pieces)
                if (p.stored) add_span(map, p, t.layout);
        map.tracks.push_back(m);
        // The whole track moves the address on, its pregap included, which keeps the next track
        // right behind it.
        next += total;
    }
    return map;
}

} // namespace

// Guesses from the start of a file whether it is a TOC: after blanks and comments, the first word
// must be one that opens a TOC. Any control character rules it out.
bool looks_like_toc(std::string_view head) {
    head = strip_bom(head);
    for (char c : head)
        if (is_control(static_cast<unsigned char>(c))) return false;
    std::size_t i = 0;
    while (i < head.size()) {
        if (is_blank(head[i])) {
            ++i;
        } else if (head.substr(i, 2) == "//") {
            const std::size_t end = head.find_first_of("\r\n", i);
            // The comment runs to the end of head, so no keyword has been seen and there is
            // nothing to go by.
            if (end == std::string_view::npos) return false;
            i = end;
        } else {
            break;
        }
    }
    std::size_t j = i;
    while (j < head.size() && ((head[j] >= 'A' && head[j] <= 'Z') || head[j] == '_'))
        ++j;
    const std::string_view word = head.substr(i, j - i);
    // The word must really end here: TRACK01 or TRACKs is not a keyword, whereas CD_TEXT{ is, as
    // the tokenizer needs no blank before a mark.
    if (j < head.size() &&
        ((head[j] >= 'a' && head[j] <= 'z') || (head[j] >= '0' && head[j] <= '9')))
        return false;
    // A cue sheet may start with CATALOG too, but gives the number without quotes.
    if (word == "CATALOG") {
        // Only blanks on the same line are skipped: CATALOG "..." is taken for a TOC, while
        // CATALOG followed by a bare digit is left to the cue sheet reader.
        while (j < head.size() && (head[j] == ' ' || head[j] == '\t'))
            ++j;
        return j < head.size() && head[j] == '"';
    }
    return word == "CD_ROM_XA" || word == "CD_ROM" || word == "CD_DA" || word == "CD_I" ||
           word == "CD_TEXT" || word == "TRACK";
}

Result<TrackMap> map_toc(File& img, const std::string& path, const SizeOf& size_of) {
    const std::int64_t size = file_size(img);
    // Tested before the buffer is allocated, so a large disc image passed by mistake is not read
    // into memory.
    if (size > kTocLimit) return toc_refusal(path, 0, "larger than 1 MiB: not a TOC file");
    // A negative size, meaning that it could not be found out, is raised to 0 to keep the
    // allocation valid; the test below then reports the failure.
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    if (size < 0 || !file_seek_set(img, 0) ||
        !read_exact(img, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}))
        return Failure{kExitIo, "Can't read file: " + path};
    std::vector<Token> tokens;
    TocError err;
    if (!tokenize(strip_bom(text), tokens, err)) return toc_refusal(path, err.line, err.what);
    // The Parser refers to tokens, which outlives it, and its sheet is moved out, so nothing
    // depends on the temporary after this line.
    std::optional<TocSheet> sheet = Parser(tokens, folder_of(path)).parse(err);
    if (!sheet) return toc_refusal(path, err.line, err.what);
    return lay_out(*sheet, path, size_of);
}

} // namespace pbc
