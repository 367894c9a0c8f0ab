/*
 * Runs plug-in calls under controlled conditions and hands back what they printed and commanded.
 * Course builds the vehicle context, step passes it to the plug-in, and PrintingPlugin wraps such
 * calls in a capture that points the stream's descriptor at a temporary file and then restores it.
 * Redirection acts on the process-wide descriptor, so captures of one stream must end in reverse
 * order of their start. The remaining helpers put files, directories and environment variables in
 * place and undo the last two on destruction.
 */
#include "karvona_test.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
// Defined after the system headers so that their declarations stay untouched; the capture code
// below can then use the POSIX names on both platforms.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace karvona::test {

fs::path plugin_file_in(const fs::path& dir, const std::string& name) {
#if defined(_WIN32)
    const char* suffix = ".dll";
#else
    const char* suffix = ".so";
#endif
    return dir / (name + suffix);
}

// The size must be read before the vector is moved from, so size_ has to be declared ahead of
// base_. The last waypoint is repeated as a tail, which keeps reads beyond the count inside the
// storage.
Course::Course(std::vector<WAYPOINT> waypoints) : size_(waypoints.size()), base_(std::move(waypoints)) {
    if (!base_.empty()) tail_.assign(KARVONA_MIN_READABLE_WAYPOINTS, base_.back());
    rebuild();
}

// A short tail is padded with its last entry, an empty one with zeroed waypoints. Rebuilding may
// move the storage, so contexts made earlier must not be used afterwards.
void Course::set_tail(std::vector<WAYPOINT> tail) {
    tail_ = std::move(tail);
    while (tail_.size() < KARVONA_MIN_READABLE_WAYPOINTS) tail_.push_back(tail_.empty() ? WAYPOINT{} : tail_.back());
    rebuild();
}

void Course::rebuild() {
    storage_ = base_;
    storage_.insert(storage_.end(), tail_.begin(), tail_.end());
}

// The context points into storage_, so the Course must outlive it. With 5 waypoints and current 2
// the count is 3, and the tail follows those three.
VEHICLE_CONTEXT Course::context(float x, float y, float heading, int current, unsigned char blocked) {
    VEHICLE_CONTEXT ctx{};
    ctx.x = x;
    ctx.y = y;
    ctx.heading = heading;
    ctx.nWpCount = static_cast<int>(size_) - current;
    ctx.waypoints = storage_.data() + current;
    ctx.bIsBlocked = blocked;
    return ctx;
}

// Torque and steer start from last, so a controller that leaves them unwritten keeps the previous
// command; brakes start from zero on each step.
Commands step(const loader::Plugin& plugin, float dt, float t, VEHICLE_CONTEXT& ctx, Commands last) {
    Commands out = last;
    out.brakes = 0.0f;
    plugin.api().progress(dt, t, &ctx, &out.torque, &out.steer, &out.brakes);
    return out;
}

StreamCapture::StreamCapture(std::FILE* stream) : stream_(stream) {
    // Text buffered before the capture must go to the old target, not into the temporary file.
    std::fflush(stream_);
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_fd_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
}

// Restores the stream even when an exception skips finish(). Closing the tmpfile also deletes it.
StreamCapture::~StreamCapture() {
    if (!done_) finish();
    if (file_ != nullptr) std::fclose(file_);
}

std::string StreamCapture::finish() {
    if (done_) return {};
    done_ = true;
    // Flushing has to come before the descriptor is restored, or the buffered end of the output
    // would miss the file.
    std::fflush(stream_);
    dup2(saved_fd_, fileno(stream_));
    close(saved_fd_);
    std::string text;
    // The duplicated descriptor shares its offset with file_, which therefore stands after the
    // captured text.
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
}

int count_of(const std::string& text, const std::string& needle) {
    // An empty needle matches without advancing, so the loop below would not end.
    if (needle.empty()) return 0;
    int count = 0;
    // Continues after the whole match, so overlaps are not counted: "aa" occurs once in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

namespace {
template <typename F>
std::string printed_by(F&& call) {
    StdoutCapture capture;
    call();
    return capture.finish();
}
}  // namespace

std::string PrintingPlugin::init() {
    return printed_by([&] { plugin_.api().init(); });
}
std::string PrintingPlugin::reset() {
    return printed_by([&] { plugin_.api().reset(); });
}
std::string PrintingPlugin::cleanup() {
    return printed_by([&] { plugin_.api().cleanup(); });
}

PrintingPlugin::Step PrintingPlugin::step(float dt, float t, VEHICLE_CONTEXT ctx, Commands last) {
    Step s;
    s.text = printed_by([&] { s.out = karvona::test::step(plugin_, dt, t, ctx, last); });
    return s;
}

#if !defined(_WIN32)
// Returns the child's exit code: 0 on success, 2 if the redirection failed, 3 if body threw. A
// failed fork or wait, or a child ended by a signal, gives -1.
int run_in_child_with_stdout(const fs::path& file, const std::function<void()>& body) {
    // Otherwise the child would inherit a copy of the pending text and could print it into the
    // file.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(2);
        close(fd);
        try {
            body();
        } catch (...) {
            _exit(3);
        }
        _exit(0);  // no exit handlers, no stdio flush
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

TempDir::TempDir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() / ("karvona-test-" + std::to_string(entropy()));
        // Returns false when the name already exists, which leads to another random name, so a
        // directory in use is not adopted.
        if (fs::create_directory(dir)) {
            path_ = dir;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures without throwing, as a destructor must.
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& file) {
    // Binary mode keeps line endings as they are, so comparisons are byte for byte.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out << text;
}

// A null value unsets the variable. The old value is copied first, since changing the environment
// can invalidate the pointer from getenv.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_value_ = true;
        old_value_ = old;
    }
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

ScopedEnv::~ScopedEnv() {
#if defined(_WIN32)
    _putenv_s(name_.c_str(), had_value_ ? old_value_.c_str() : "");
#else
    if (had_value_) setenv(name_.c_str(), old_value_.c_str(), 1);
    else unsetenv(name_.c_str());
#endif
}

}  // namespace karvona::test
