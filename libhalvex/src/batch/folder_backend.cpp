// folder_backend.cpp: requests kept in a store folder on this machine.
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
// Every file is written under a temporary name and renamed into place; no
// file of a request folder is read or written through a link.  A store path
// with a line break is refused: the request logs could not be named.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/backend.hpp"
#include "formats/json.hpp"
#include "registry/error.hpp"

namespace hvx::batch {

namespace {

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
std::string checked_store()
{
    std::string path = store_path();
    // Each request's log goes to a file in the store, named by a parameter
    // that takes no line break: such a store could keep requests but never
    // solve one.
    if (path.find_first_of("\r\n") != std::string::npos)
        fail(HVX_ERROR_SECURITY, "the batch store path holds a line break; "
                                 "set HALVEX_BATCH_DIR to a folder without one");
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

bool is_folder(const std::string &dir)
{
    struct stat st{};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
            std::string why = os_error("cannot write", tmp);
            close(fd);
            unlink(tmp.c_str());
            fail(HVX_ERROR_FILE_WRITE, why);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = os_error("cannot write", path);
        unlink(tmp.c_str());
        fail(HVX_ERROR_FILE_WRITE, why);
    }
}

// Reads a file of the request folder; a link is never followed, as no
// file the service writes there is one.
std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, os_error("cannot read", path));
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "cannot read '" + path + "': not a file");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string why = os_error("cannot read", path);
            close(fd);
            fail(HVX_ERROR_DATA_NOT_AVAILABLE, why);
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// An flock on a file of the request folder, released on scope exit.
class FileLock : public Claim {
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
    ~FileLock() override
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
    fmt::JsonValue v = fmt::parse_json(read_file(dir + "/status.json"), "status.json");
    State s;
    for (const auto &[key, value] : v.members) {
        if (key == "status")
            s.status = state_number(value.num, "status");
        else if (key == "errorcode")
            s.error_code = state_number(value.num, "errorcode");
        else if (key == "errormessage")
            s.error_message = value.str;
    }
    check_status(s.status);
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

class FolderBackend : public Backend {
public:
    std::string create(const std::string &model, const std::string &params) override
    {
        const std::string root = checked_store();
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
            write_atomic(dir + "/model.mps", model);
            write_atomic(dir + "/params.prm", params);
            write_state(dir, {kSubmitted, 0, ""});
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            throw;
        }
        return id;
    }

    bool exists(const std::string &id) override { return is_folder(dir_of(id)); }

    State state(const std::string &id) override
    {
        std::string dir = known(id);
        FileLock lock(dir + "/lock", true);
        return read_state(dir);
    }

    bool transition(const std::string &id, std::initializer_list<int> from, const State &to,
                    const std::string *solution) override
    {
        std::string dir = known(id);
        FileLock lock(dir + "/lock", true);
        int now = read_state(dir).status;
        bool allowed = false;
        for (int s : from)
            allowed |= s == now;
        if (!allowed)
            return false;
        if (solution)
            write_atomic(dir + "/solution.json", *solution);
        else if (to.status == kSubmitted)
            unlink((dir + "/solution.json").c_str());
        write_state(dir, to);
        return true;
    }

    std::unique_ptr<Claim> claim(const std::string &id) override
    {
        auto c = std::make_unique<FileLock>(known(id) + "/run.lock", false);
        if (!c->held())
            return nullptr;
        return c;
    }

    void inputs(const std::string &id, std::string &model, std::string &params) override
    {
        std::string dir = known(id);
        model = read_file(dir + "/model.mps");
        params = read_file(dir + "/params.prm");
    }

    std::string solution(const std::string &id) override
    {
        std::string dir = known(id);
        FileLock lock(dir + "/lock", true);
        return read_file(dir + "/solution.json");
    }

    void remove(const std::string &id) override
    {
        std::error_code ec;
        std::filesystem::remove_all(known(id), ec);
        if (ec)
            fail(HVX_ERROR_FILE_WRITE, "cannot remove the request: " + ec.message());
    }

    // The log is opened by name for appending: it is made here first, so
    // that a link put in its place is refused rather than followed.
    std::string log_path(const std::string &id) override
    {
        std::string path = known(id) + "/log.txt";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            fail(HVX_ERROR_FILE_WRITE, os_error("cannot write", path));
        close(fd);
        return path;
    }

private:
    std::string dir_of(const std::string &id) { return checked_store() + "/" + id; }

    std::string known(const std::string &id)
    {
        std::string dir = dir_of(id);
        if (!is_folder(dir))
            fail(HVX_ERROR_INVALID_ARGUMENT, "Unknown batch ID");
        return dir;
    }
};

}   // namespace

std::shared_ptr<Backend> folder_backend() { return std::make_shared<FolderBackend>(); }

}   // namespace hvx::batch
