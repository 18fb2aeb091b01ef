// folder_service.cpp: the batch service over a store folder on this machine.
//
// The store is the folder named by HALVEX_BATCH_DIR, else
// $XDG_RUNTIME_DIR/halvex-batch, else halvex-batch-<uid> in the temporary
// directory.  It is made with mode 0700 and checked before every use: a
// real folder (not a link), owned by this user, writable by nobody else;
// anything else is refused (10032), since another user could then read the
// requests or plant results.
//
// One folder per request, named by its ID:
//   model.mps     the committed model
//   params.prm    the parameters (secret ones never written)
//   status.json   {"status": s, "errorcode": c, "errormessage": "..."}
//   solution.json the JSON solution of a completed request
//   log.txt       the solve's log
//   lock          held (flock) for every state change: read, decide, write
//   run.lock      held (flock) by the process solving the request; the
//                 kernel drops it when that process dies
// Every file is written under a temporary name and renamed into place.
#include "batch/service.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_files.hpp"
#include "formats/json.hpp"
#include "formats/model_files.hpp"
#include "formats/param_file.hpp"
#include "formats/store_glue.hpp"
#include "registry/error.hpp"
#include "solve/optimize.hpp"
#include "store/env.hpp"
#include "store/env_data.hpp"

namespace hvx::batch {

namespace {

constexpr const char kPrefix[] = "hvxb-";
constexpr size_t kIdLength = 5 + 32;

std::string os_error(const std::string &what, const std::string &path)
{
    return what + " '" + path + "': " + std::strerror(errno);
}

std::string store_path()
{
    if (const char *d = std::getenv("HALVEX_BATCH_DIR"); d && *d)
        return d;
    if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        return std::string(x) + "/halvex-batch";
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    return (tmp / ("halvex-batch-" + std::to_string(geteuid()))).string();
}

// The store folder, made when missing and checked as the file comment says.
std::string store()
{
    std::string path = store_path();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail(HVX_ERROR_SECURITY, os_error("cannot create the batch store", path));
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        fail(HVX_ERROR_SECURITY, os_error("cannot inspect the batch store", path));
    if (!S_ISDIR(st.st_mode))
        fail(HVX_ERROR_SECURITY, "the batch store '" + path + "' is not a folder");
    if (st.st_uid != geteuid())
        fail(HVX_ERROR_SECURITY, "the batch store '" + path + "' belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        fail(HVX_ERROR_SECURITY, "the batch store '" + path + "' is writable by other users");
    return path;
}

std::string request_dir(const std::string &id) { return store() + "/" + id; }

bool exists(const std::string &dir)
{
    struct stat st{};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string require(const std::string &id)
{
    std::string dir = request_dir(id);
    if (!exists(dir))
        fail(HVX_ERROR_INVALID_ARGUMENT, "Unknown batch ID");
    return dir;
}

// Writes `text` to `path` through a temporary file in the same folder.
void write_atomic(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(HVX_ERROR_FILE_WRITE, os_error("cannot write", tmp));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            fail(HVX_ERROR_FILE_WRITE, os_error("cannot write", tmp));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        fail(HVX_ERROR_FILE_WRITE, os_error("cannot write", path));
    }
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, os_error("cannot read", path));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An flock on a file of the request folder, released on scope exit.
class FileLock {
public:
    FileLock(const std::string &path, bool wait)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            fail(HVX_ERROR_FILE_WRITE, os_error("cannot lock", path));
        int rc;
        while ((rc = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            held_ = true;
            return;
        }
        if (!wait && errno == EWOULDBLOCK)
            return;
        std::string text = os_error("cannot lock", path);
        close(fd_);
        fd_ = -1;
        fail(HVX_ERROR_FILE_WRITE, text);
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

State read_state(const std::string &dir)
{
    std::string path = dir + "/status.json";
    fmt::JsonValue v = fmt::parse_json(read_file(path), "status.json");
    State s;
    for (const auto &[key, value] : v.members) {
        if (key == "status")
            s.status = static_cast<int>(value.num);
        else if (key == "errorcode")
            s.error_code = static_cast<int>(value.num);
        else if (key == "errormessage")
            s.error_message = value.str;
    }
    return s;
}

void write_state(const std::string &dir, const State &s)
{
    std::string out = "{\"status\": " + std::to_string(s.status) +
                      ", \"errorcode\": " + std::to_string(s.error_code) + ", \"errormessage\": ";
    fmt::append_json_string(out, s.error_message);
    out += "}\n";
    write_atomic(dir + "/status.json", out);
}

std::string new_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(HVX_ERROR_INTERNAL, std::string("no random bytes: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id = kPrefix;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

// Solves the stored request; the outcome as the state it leads to, and the
// solution text of a completed one.
State solve_request(const std::string &dir, std::string &json)
{
    State out;
    HVXenv *base = new_env();
    try {
        fmt::ModelImage img = fmt::read_mps(read_file(dir + "/model.mps"), "model.mps");
        std::shared_ptr<ModelData> m = fmt::model_from_image(img, *base, "model.mps");
        read_param_file(*m->env, (dir + "/params.prm").c_str());
        // The request's own log, whatever log file the submitter used.
        set_str_param(*m->env, "LogFile", dir + "/log.txt");
        solve::run_optimize(*m, {});
        json = fmt::json_solution(*m);
        out.status = kCompleted;
    } catch (const Error &e) {
        out = {kFailed, e.code, e.text};
    } catch (const std::bad_alloc &) {
        out = {kFailed, HVX_ERROR_OUT_OF_MEMORY, "out of memory"};
    } catch (const std::exception &e) {
        out = {kFailed, HVX_ERROR_INTERNAL, e.what()};
    }
    free_env(base);
    return out;
}

}   // namespace

void check_configured(const HVXenv &env)
{
    if (get_int_param(env, "JHBatchMode") != 1 || get_str_param(env, "JHManager") != "local")
        fail(HVX_ERROR_NETWORK, "Batch optimization needs JHBatchMode=1 and JHManager=local");
}

void check_id(const char *id)
{
    if (!id)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL batch ID");
    const size_t n = std::strlen(id);
    bool ok = n == kIdLength && std::strncmp(id, kPrefix, 5) == 0;
    for (size_t i = 5; ok && i < n; ++i)
        ok = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    if (!ok)
        fail(HVX_ERROR_INVALID_ARGUMENT, "Invalid batch ID");
}

bool deferred()
{
    const char *d = std::getenv("HALVEX_BATCH_DEFER");
    return d && std::strcmp(d, "1") == 0;
}

std::string submit(ModelData &m)
{
    check_configured(*m.env);
    m.update();
    HVXenv &log_env = *m.env;
    std::string text =
        fmt::write_mps(fmt::image_of(m), [&](std::string_view line) { log_line(log_env, line); });
    const std::string root = store();
    std::string id, dir;
    for (;;) {
        id = new_id();
        dir = root + "/" + id;
        if (mkdir(dir.c_str(), 0700) == 0)
            break;
        if (errno != EEXIST)
            fail(HVX_ERROR_FILE_WRITE, os_error("cannot create the request folder", dir));
    }
    try {
        FileLock lock(dir + "/lock", true);
        write_state(dir, {kCreated, 0, ""});
        write_atomic(dir + "/model.mps", text);
        std::string prm = dir + "/params.prm.tmp";
        write_param_file(*m.env, prm.c_str());
        if (rename(prm.c_str(), (dir + "/params.prm").c_str()) != 0)
            fail(HVX_ERROR_FILE_WRITE, os_error("cannot write", dir + "/params.prm"));
        write_state(dir, {kSubmitted, 0, ""});
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        throw;
    }
    if (!deferred())
        process(id);
    return id;
}

State load(const std::string &id)
{
    std::string dir = require(id);
    FileLock lock(dir + "/lock", true);
    return read_state(dir);
}

bool process(const std::string &id)
{
    std::string dir = require(id);
    FileLock claim(dir + "/run.lock", false);
    if (!claim.held())
        return false;   // solving in another process
    {
        FileLock lock(dir + "/lock", true);
        if (read_state(dir).status != kSubmitted)
            return false;
    }
    std::string json;
    State outcome = solve_request(dir, json);
    if (!exists(dir))
        return true;   // discarded meanwhile
    FileLock lock(dir + "/lock", true);
    // An abort while the solve ran wins over its outcome.
    if (read_state(dir).status != kSubmitted)
        return true;
    if (outcome.status == kCompleted)
        write_atomic(dir + "/solution.json", json);
    write_state(dir, outcome);
    return true;
}

void abort(const std::string &id)
{
    std::string dir = require(id);
    FileLock lock(dir + "/lock", true);
    State s = read_state(dir);
    if (s.status != kCreated && s.status != kSubmitted)
        fail(HVX_ERROR_INVALID_ARGUMENT, "only a created or submitted request can be aborted");
    write_state(dir, {kAborted, 0, ""});
}

void retry(const std::string &id)
{
    std::string dir = require(id);
    {
        FileLock lock(dir + "/lock", true);
        State s = read_state(dir);
        if (s.status != kFailed && s.status != kAborted)
            fail(HVX_ERROR_INVALID_ARGUMENT, "only a failed or aborted request can be retried");
        unlink((dir + "/solution.json").c_str());
        write_state(dir, {kSubmitted, 0, ""});
    }
    if (!deferred())
        process(id);
}

void discard(const std::string &id)
{
    std::string dir = require(id);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec)
        fail(HVX_ERROR_FILE_WRITE, "cannot remove the request: " + ec.message());
}

std::string solution(const std::string &id)
{
    std::string dir = request_dir(id);
    if (!exists(dir))
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request has been discarded");
    FileLock lock(dir + "/lock", true);
    if (read_state(dir).status != kCompleted)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request has no solution (not completed)");
    return read_file(dir + "/solution.json");
}

}   // namespace hvx::batch
