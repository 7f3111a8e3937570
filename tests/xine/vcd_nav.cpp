// vcd_nav: plays a Video CD image in xine's Video CD input with its playback control on, and
// prints the lists (LIDs) that the input enters, one a line ("LID n"; a list entered again
// straight after itself counts once), then how the run ended ("END how").
//
//   vcd_nav [--keys K1,K2,...] [--lists N] [--seconds S] [--quiet S] [--timeout S] [--trace]
//           IMAGE.cue
//
// Keys are 1..99 (a selection), next, prev, return, default and wait (let the time pass).
// Each is pressed at the next moment the player takes one: when a play item starts (a play
// list's item, or a menu's item, each time it loops), and right after a key that changed
// nothing. `wait` uses up one such moment.
//
// A run ends when the stream ends (END finished), after N lists (END lists), after S seconds
// (END seconds), or when the input does nothing more (END quiet): the thread that reads the
// disc spins for --quiet seconds of its own processor time, 1 unless given, without a line
// of its log (it hangs), or nothing at all is logged for --idle seconds, 30 unless given (it
// waits). The program then leaves without closing xine, whose threads may be stuck. At the
// hard timeout (--timeout, 120 s) it exits with status 124. With --trace the input's log
// goes to standard error.
//
// A busy machine changes none of this: a hang is told by the processor time that the
// reading thread spends without logging, which does not pass while the thread waits for a
// processor, and the wall-clock bounds are far above what a run takes, even a slow one.
//
// How: with its debug mask (media.vcd.debug) set, the input logs what it does through the
// engine's log buffers, in the thread that reads the disc, and a log callback reads each line
// there: "vcdplayer_play:  called itemid.num: N" is list N entered, "vcdplayer_play_single_
// item:  called" a play item started, "vcdio_seek:  current pos: L" the demuxer asking for
// the position after a sector. The keys are sent from that callback, in that same thread, so
// the input takes each one at its very next read: what happens does not depend on how fast
// the machine is. Video and audio are not decoded and the clock runs 64 times as fast, so a
// run takes about half a second.
#include <xine.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The input's debug mask bits: routine calls, LSN changes, playback control, seeks to a set
// place, and the position asked for.
constexpr int kDebugMask = 16 | 32 | 64 | 256 | 512;

// The list number with which the input leaves playback control (a link that is not set).
constexpr unsigned kNoList = 0xFFFF;

enum class Key { Number, Next, Prev, Return, Default, Wait };

struct Press {
    Key key;
    int number = 0;
};

struct Nav {
    std::mutex lock;
    xine_t* xine = nullptr;
    xine_stream_t* stream = nullptr;
    bool trace = false;
    std::chrono::steady_clock::time_point started, last_activity;
    // The processor clock of the thread that logged last (the one that reads the disc once
    // it plays), and its reading then.
    bool reader_known = false;
    clockid_t reader_clock{};
    double reader_cpu_at_activity = 0;

    std::vector<Press> keys;
    std::size_t next_key = 0;

    bool awaiting = false;          // a key was sent and the input has not read past it
    bool awaiting_pos_seen = false; // the position when it was sent is known
    unsigned awaiting_pos = 0;
    bool skip_item_start = false; // the next item start goes on into an entry: no new moment
    bool item_ended = false;      // the input reached the end of an item and moves on itself

    std::vector<unsigned> lids;
    std::size_t max_lists = 0;
    bool pbc_left = false;
    bool done = false;     // nothing more is recorded
    bool reported = false; // the lists are printed
    std::FILE* out = nullptr;
};

Nav nav;

// This run's own folder for xine's cache (see main), removed when the run ends.
std::string cache_dir;

void remove_cache() {
    std::error_code ignored;
    if (!cache_dir.empty()) std::filesystem::remove_all(cache_dir, ignored);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "vcd_nav: %s\n", what.c_str());
    remove_cache();
    _exit(2);
}

extern "C" void on_alarm(int) {
    static const char msg[] = "vcd_nav: hard timeout\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(124);
}

bool parse_keys(const std::string& text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string word = text.substr(at, comma - at);
        at = comma + 1;
        Press p{Key::Wait};
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 10);
        if (!word.empty() && *end == '\0' && n >= 1 && n <= 99)
            p = {Key::Number, static_cast<int>(n)};
        else if (word == "next")
            p.key = Key::Next;
        else if (word == "prev")
            p.key = Key::Prev;
        else if (word == "return")
            p.key = Key::Return;
        else if (word == "default")
            p.key = Key::Default;
        else if (word != "wait")
            return false;
        nav.keys.push_back(p);
    }
    return true;
}

void send_event(int type) {
    xine_event_t event{};
    event.type = type;
    event.stream = nav.stream;
    xine_event_send(nav.stream, &event);
}

// Presses the next key, if any, on the input's remote control: a number is its digits and
// then SELECT, which takes the digits as the selection number; NEXT and PREVIOUS are next and
// prev, MENU1 is return and MENU2 is default.
void press_next_key() {
    if (nav.next_key >= nav.keys.size() || nav.done || nav.pbc_left) return;
    const Press p = nav.keys[nav.next_key++];
    if (nav.trace) std::fprintf(stderr, "vcd_nav: key %zu pressed\n", nav.next_key);
    switch (p.key) {
    case Key::Wait:
        return;
    case Key::Number:
        if (p.number >= 10) send_event(XINE_EVENT_INPUT_NUMBER_0 + p.number / 10);
        send_event(XINE_EVENT_INPUT_NUMBER_0 + p.number % 10);
        send_event(XINE_EVENT_INPUT_SELECT);
        break;
    case Key::Next:
        send_event(XINE_EVENT_INPUT_NEXT);
        break;
    case Key::Prev:
        send_event(XINE_EVENT_INPUT_PREVIOUS);
        break;
    case Key::Return:
        send_event(XINE_EVENT_INPUT_MENU1);
        break;
    case Key::Default:
        send_event(XINE_EVENT_INPUT_MENU2);
        break;
    }
    nav.awaiting = true;
    nav.awaiting_pos_seen = false;
}

// The input opened the disc. xine opens it twice before it plays, and the first opening
// already reads a few sectors and takes keys (its event queue is not read again): the run
// starts over with each opening, with the same random numbers (the input picks some menu
// selections at random).
void opened() {
    nav.next_key = 0;
    nav.awaiting = false;
    nav.item_ended = false;
    nav.lids.clear();
    nav.pbc_left = false;
    std::srand(1);
}

void enter_list(unsigned lid) {
    // A list entered at the end of an item is not the key's doing: the key is still on its
    // way, and the new list takes it.
    if (nav.item_ended)
        nav.awaiting_pos_seen = false;
    else
        nav.awaiting = false;
    nav.item_ended = false;
    if (nav.pbc_left || nav.done) return;
    if (lid == kNoList) {
        nav.pbc_left = true;
        return;
    }
    if (!nav.lids.empty() && nav.lids.back() == lid) return;
    nav.lids.push_back(lid);
    if (nav.max_lists && nav.lids.size() >= nav.max_lists) nav.done = true;
}

void item_started() {
    nav.item_ended = false;
    if (nav.skip_item_start) {
        nav.skip_item_start = false;
        return;
    }
    if (!nav.awaiting) press_next_key();
}

void sector_read(unsigned lsn) {
    if (!nav.awaiting) return;
    if (!nav.awaiting_pos_seen) {
        nav.awaiting_pos_seen = true;
        nav.awaiting_pos = lsn;
    } else if (lsn != nav.awaiting_pos) {
        // The input read on after it took the key, and entered no list: the key changed
        // nothing, and the next one goes at once.
        nav.awaiting = false;
        press_next_key();
    }
}

// The processor time that the thread of `clock` has used, in seconds; -1 if it has ended.
double cpu_seconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The number after `prefix` in `line`, if `line` has it.
bool number_after(std::string_view line, std::string_view prefix, unsigned& n) {
    const std::size_t at = line.find(prefix);
    if (at == std::string_view::npos) return false;
    return std::sscanf(line.data() + at + prefix.size(), "%u", &n) == 1;
}

extern "C" void on_log(void*, int section) {
    // The input's debug lines go to the buffer numbered like the debug verbosity.
    if (section != XINE_VERBOSITY_DEBUG) return;
    std::lock_guard hold(nav.lock);
    nav.last_activity = std::chrono::steady_clock::now();
    nav.reader_known = pthread_getcpuclockid(pthread_self(), &nav.reader_clock) == 0;
    if (nav.reader_known) nav.reader_cpu_at_activity = cpu_seconds(nav.reader_clock);
    char* const* lines = xine_get_log(nav.xine, section);
    if (lines == nullptr || lines[0] == nullptr) return;
    const std::string_view line = lines[0];
    if (nav.trace) std::fprintf(stderr, "[%d] %s", static_cast<int>(gettid()), lines[0]);
    unsigned n;
    if (number_after(line, "vcdplayer_play:  called itemid.num: ", n))
        enter_list(n);
    else if (line.find("vcdplayer_play_single_item:  called") != line.npos)
        item_started();
    else if (line.find("end reached") != line.npos)
        nav.item_ended = true;
    else if (line.find("continuing into next entry") != line.npos)
        nav.skip_item_start = true;
    else if (number_after(line, "current pos: ", n))
        sector_read(n);
    else if (line.find("seek_set to ") != line.npos)
        nav.awaiting_pos_seen = false;
    else if (line.find("vcdio_open:  called") != line.npos)
        opened();
}

// Prints the lists entered and how the run ended, once, and leaves. Closing the engine would
// only wait for its threads, which may be stuck.
[[noreturn]] void finish(const char* how) {
    {
        std::lock_guard hold(nav.lock);
        nav.done = true;
        if (!nav.reported) {
            nav.reported = true;
            for (unsigned lid : nav.lids)
                std::fprintf(nav.out, "LID %u\n", lid);
            std::fprintf(nav.out, "END %s\n", how);
            std::fflush(nav.out);
        }
    }
    remove_cache();
    _exit(0);
}

void set_config_num(const char* key, int value) {
    xine_cfg_entry_t entry;
    if (!xine_config_lookup_entry(nav.xine, key, &entry))
        die(std::string("this xine has no ") + key + " (Debian: libxine2-misc-plugins)");
    entry.num_value = value;
    xine_config_update_entry(nav.xine, &entry);
}

// The MRL of an image: "vcd://" and its absolute path. The input takes the path up to an
// '@' (what follows names a track, an entry, a segment or a list to start at; none: list 1),
// and with its own leading '/' only, so a relative path would name one under the root. An
// '@', a '#' (where the engine cuts an MRL) or a '%' (escapes) in the path keep xine or the
// cue sheet reader of libcdio from opening the image.
std::string image_mrl(const char* image) {
    char path[PATH_MAX];
    if (realpath(image, path) == nullptr) die(std::string(image) + ": " + std::strerror(errno));
    if (std::strpbrk(path, "@#%") != nullptr)
        die(std::string(path) + ": xine cannot open a path with '@', '#' or '%'");
    return std::string("vcd://") + path;
}

[[noreturn]] void usage() {
    die("usage: vcd_nav [--keys K1,K2,...] [--lists N] [--seconds S] [--quiet S] [--idle S] "
        "[--timeout S] [--trace] IMAGE.cue");
}

} // namespace

int main(int argc, char** argv) {
    const char* image = nullptr;
    double max_seconds = 0, quiet_seconds = 1, idle_seconds = 30;
    unsigned timeout = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--keys" && value) {
            if (!parse_keys(argv[++i])) die(std::string("bad keys: ") + argv[i]);
        } else if (a == "--lists" && value)
            nav.max_lists = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--seconds" && value)
            max_seconds = std::atof(argv[++i]);
        else if (a == "--quiet" && value)
            quiet_seconds = std::atof(argv[++i]);
        else if (a == "--idle" && value)
            idle_seconds = std::atof(argv[++i]);
        else if (a == "--timeout" && value)
            timeout = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--trace")
            nav.trace = true;
        else if (a[0] == '-' || image != nullptr)
            usage();
        else
            image = argv[i];
    }
    if (image == nullptr) usage();

    std::signal(SIGALRM, on_alarm);
    alarm(timeout);

    // The engine prints on standard output: that goes to standard error, and this program
    // prints on the one it was given.
    const int out_fd = dup(1);
    nav.out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
    if (nav.out == nullptr || dup2(2, 1) < 0) die("cannot set up the output");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // the run may end in _exit

    const std::string mrl = image_mrl(image);

    // xine keeps a catalogue of its plugins in $XDG_CACHE_HOME/xine-lib/plugins.cache and
    // rewrites that file in place, emptied and then written, each time it starts: a run that
    // starts meanwhile (the tests run several at once) reads it half written and finds
    // plugins missing, the Video CD input among them, the more often the busier the machine.
    // So each run has a cache folder of its own, which costs it a scan of the plugins.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vcd_nav-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) die("cannot make a folder for xine's cache in " + dir);
    cache_dir = dir;
    setenv("XDG_CACHE_HOME", cache_dir.c_str(), 1);

    // No configuration file is read or written: a run depends on its arguments alone.
    nav.xine = xine_new();
    xine_engine_set_param(nav.xine, XINE_ENGINE_PARAM_VERBOSITY, XINE_VERBOSITY_NONE);
    xine_init(nav.xine);
    set_config_num("media.vcd.debug", kDebugMask);
    xine_register_log_cb(nav.xine, on_log, nullptr);

    xine_audio_port_t* ao = xine_open_audio_driver(nav.xine, "none", nullptr);
    xine_video_port_t* vo =
        xine_open_video_driver(nav.xine, "none", XINE_VISUAL_TYPE_NONE, nullptr);
    if (ao == nullptr || vo == nullptr) die("cannot open xine's \"none\" audio and video drivers");
    nav.stream = xine_stream_new(nav.xine, ao, vo);
    xine_event_queue_t* queue = xine_event_new_queue(nav.stream);
    xine_set_param(nav.stream, XINE_PARAM_IGNORE_VIDEO, 1);
    xine_set_param(nav.stream, XINE_PARAM_IGNORE_AUDIO, 1);
    xine_set_param(nav.stream, XINE_PARAM_IGNORE_SPU, 1);

    // The watchdog: the thread that reads the disc may stop for good, even inside xine_open.
    nav.started = nav.last_activity = std::chrono::steady_clock::now();
    // A hang is the reading thread spinning without a line of its log: that is measured in
    // the thread's own processor time, which a loaded machine does not advance while the
    // thread waits for a processor. The wall clock only bounds a wait where nothing runs.
    std::thread([max_seconds, quiet_seconds, idle_seconds] {
        using seconds = std::chrono::duration<double>;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = std::chrono::steady_clock::now();
            std::unique_lock hold(nav.lock);
            const double idle = seconds(now - nav.last_activity).count();
            const double total = seconds(now - nav.started).count();
            double spun = 0;
            if (nav.reader_known) {
                const double cpu = cpu_seconds(nav.reader_clock);
                if (cpu >= 0) spun = cpu - nav.reader_cpu_at_activity;
            }
            hold.unlock();
            if (spun >= quiet_seconds || idle >= idle_seconds) finish("quiet");
            if (max_seconds > 0 && total >= max_seconds) finish("seconds");
        }
    }).detach();

    if (!xine_open(nav.stream, mrl.c_str())) die("xine cannot open " + mrl);
    if (!xine_play(nav.stream, 0, 0)) die("xine cannot play " + mrl);
    // The fast-forward speeds stop at 4; the fine speed has no such bound.
    xine_set_param(nav.stream, XINE_PARAM_FINE_SPEED, 64 * XINE_FINE_SPEED_NORMAL);

    for (;;) {
        while (xine_event_t* event = xine_event_get(queue)) {
            const bool end = event->type == XINE_EVENT_UI_PLAYBACK_FINISHED;
            xine_event_free(event);
            if (end) finish("finished");
        }
        {
            std::lock_guard hold(nav.lock);
            if (nav.done) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    finish("lists");
}
