// libFuzzer harness for the library's file readers, through the public
// calls: model files (MPS, LP) are read and, when they read, written back and
// read again; parameter files go to an environment; start, hint, solution,
// priority, basis and attribute (JSON) files go to a model.
//
// HVX_FUZZ_KIND names the file kind (the extension: mps, lp, prm, mst, hnt,
// sol, ord, bas, attr); HVX_FUZZ_MODEL names the model file that data files
// are read into.  Each input is written to a scratch file of that kind.
//
// The mutator knows the shape of these files: besides libFuzzer's own byte
// mutations it moves, repeats and splits sections, puts out-of-range and
// malformed numbers into number fields, swaps fields between lines (a row
// name where a column name belongs), repeats and drops lines, puts bytes
// that are not UTF-8 into names, and drops or repeats the punctuation that
// the lines of general constraints, piecewise-linear objectives and
// objectives are made of ("(", ")", ",", ":", "->", "::").
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "halvex.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

std::string g_kind = "mps";
std::string g_path, g_back_mps, g_back_lp;
HVXenv *g_env = nullptr;
HVXmodel *g_model = nullptr;

bool model_kind() { return g_kind == "mps" || g_kind == "lp"; }

void quiet(HVXenv *env) { HVXsetintparam(env, "OutputFlag", 0); }

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A parameter file may name files (the log file and others) that reading it
// opens for writing: such inputs are skipped rather than let loose.
bool names_a_file(const uint8_t *data, size_t size)
{
    std::string s(reinterpret_cast<const char *>(data), size);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s.find("file") != std::string::npos || s.find("dir") != std::string::npos;
}

void read_model_file()
{
    HVXmodel *m = nullptr;
    if (HVXreadmodel(g_env, g_path.c_str(), &m) != 0)
        return;
    // What was read must write and read again.
    for (const std::string &back : {g_back_mps, g_back_lp}) {
        if (HVXwrite(m, back.c_str()) != 0) {
            std::fprintf(stderr, "write of a model that was read failed: %s\n", HVXgetmerrormsg(m));
            std::abort();
        }
        HVXmodel *again = nullptr;
        if (HVXreadmodel(g_env, back.c_str(), &again) != 0) {
            std::fprintf(stderr, "a written model does not read back: %s\n", HVXgeterrormsg(g_env));
            std::abort();
        }
        HVXfreemodel(again);
    }
    HVXfreemodel(m);
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *k = std::getenv("HVX_FUZZ_KIND"))
        g_kind = k;
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string base = std::string(dir) + "/hvx-fuzz-" + std::to_string(getpid());
    g_path = base + "." + g_kind;
    g_back_mps = base + "-back.mps";
    g_back_lp = base + "-back.lp";
    if (HVXemptyenvadvinternal(&g_env, 0, 11, 0, 3, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr) != 0 ||
        HVXstartenv(g_env) != 0) {
        std::fprintf(stderr, "no environment\n");
        std::abort();
    }
    quiet(g_env);
    if (!model_kind() && g_kind != "prm") {
        const char *model = std::getenv("HVX_FUZZ_MODEL");
        if (!model || HVXreadmodel(g_env, model, &g_model) != 0) {
            std::fprintf(stderr, "HVX_FUZZ_MODEL must name a model file for %s files\n",
                         g_kind.c_str());
            std::abort();
        }
        quiet(HVXgetenv(g_model));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_kind == "prm" && names_a_file(data, size))
        return -1;
    if (!write_file(g_path, data, size))
        return 0;
    if (model_kind()) {
        read_model_file();
    } else if (g_kind == "prm") {
        HVXreadparams(g_env, g_path.c_str());
        HVXresetparams(g_env);
        quiet(g_env);
    } else {
        HVXread(g_model, g_path.c_str());
        HVXupdatemodel(g_model);
    }
    return 0;
}

// ---------------------------------------------------------------- mutations

namespace {

using Lines = std::vector<std::string>;

Lines split_lines(std::string_view s)
{
    Lines out;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find('\n', b);
        if (e == std::string_view::npos)
            e = s.size();
        out.emplace_back(s.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

std::string join(const Lines &lines)
{
    std::string out;
    for (const std::string &l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

bool lp_section_word(const std::string &l)
{
    static const char *const kWords[] = {"min",   "max",   "subject", "such", "st",
                                         "s.t.",  "bound", "general", "gen",  "integer",
                                         "binar", "bin",   "semi",    "sos",  "end",
                                         "pwl",   "multiple"};
    std::string w;
    for (char c : l) {
        if (c == ' ' || c == '\t' || c == ':')
            break;
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char *k : kWords)
        if (!w.empty() && w.rfind(k, 0) == 0)
            return true;
    return false;
}

// Lines that open a section: MPS headers start in the first column, LP
// sections with their key word; data files have none.
std::vector<size_t> headers(const Lines &lines)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.empty() || l[0] == ' ' || l[0] == '\t' || l[0] == '*' || l[0] == '\\')
            continue;
        if (g_kind == "lp" ? lp_section_word(l) : g_kind == "mps")
            out.push_back(i);
    }
    return out;
}

// Token positions (begin, end) of a line.
std::vector<std::pair<size_t, size_t>> tokens(const std::string &l)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
            ++i;
        size_t b = i;
        while (i < l.size() && l[i] != ' ' && l[i] != '\t')
            ++i;
        if (i > b)
            out.emplace_back(b, i);
    }
    return out;
}

bool numeric(std::string_view t)
{
    return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) ||
                          ((t[0] == '-' || t[0] == '+' || t[0] == '.') && t.size() > 1));
}

const char *const kOddNumbers[] = {"1e400",      "-1e400",  "2e308", "1e-400",
                                   "nan",        "-nan",    "inf",   "-inf",
                                   "1e30",       "-1e30",   "1e100", "1e101",
                                   "2147483648", "-0",      "0x10",  "1e",
                                   ".",          "1.5D+02", "+-1",   "99999999999999999999"};

template <class R> size_t pick(R &rng, size_t n) { return n ? rng() % n : 0; }

bool structural(Lines &lines, std::mt19937 &rng)
{
    if (lines.empty())
        return false;
    std::vector<size_t> hs = headers(lines);
    switch (rng() % 9) {
    case 0:   // move a section before another one
    case 1: {   // repeat a section
        if (hs.size() < 2)
            return false;
        size_t k = pick(rng, hs.size() - 1);
        size_t b = hs[k], e = hs[k + 1];
        Lines sec(lines.begin() + long(b), lines.begin() + long(e));
        size_t to = hs[pick(rng, hs.size())];
        bool move = rng() % 2 == 0;
        if (move) {
            lines.erase(lines.begin() + long(b), lines.begin() + long(e));
            if (to > b)
                to = to >= e ? to - (e - b) : b;
        }
        lines.insert(lines.begin() + long(std::min(to, lines.size())), sec.begin(), sec.end());
        return true;
    }
    case 2: {   // split a section: its header again before one of its lines
        if (hs.empty())
            return false;
        size_t k = pick(rng, hs.size());
        size_t b = hs[k], e = k + 1 < hs.size() ? hs[k + 1] : lines.size();
        if (e - b < 3)
            return false;
        size_t at = b + 1 + pick(rng, e - b - 1);
        lines.insert(lines.begin() + long(at), lines[b]);
        return true;
    }
    case 3: {   // a number out of range or malformed
        for (int tries = 0; tries < 16; ++tries) {
            std::string &l = lines[pick(rng, lines.size())];
            auto ts = tokens(l);
            if (ts.empty())
                continue;
            auto [b, e] = ts[pick(rng, ts.size())];
            if (!numeric(std::string_view(l).substr(b, e - b)))
                continue;
            l.replace(b, e - b, kOddNumbers[pick(rng, std::size(kOddNumbers))]);
            return true;
        }
        return false;
    }
    case 4: {   // a field of one line put in another's place (names of the wrong kind)
        std::string &a = lines[pick(rng, lines.size())];
        std::string &c = lines[pick(rng, lines.size())];
        auto ta = tokens(a), tc = tokens(c);
        if (ta.empty() || tc.empty())
            return false;
        auto [ab, ae] = ta[pick(rng, ta.size())];
        auto [cb, ce] = tc[pick(rng, tc.size())];
        a.replace(ab, ae - ab, c.substr(cb, ce - cb));
        return true;
    }
    case 5: {   // a line repeated
        size_t i = pick(rng, lines.size());
        lines.insert(lines.begin() + long(i), lines[i]);
        return true;
    }
    case 6:   // a line dropped
        lines.erase(lines.begin() + long(pick(rng, lines.size())));
        return true;
    case 7: {   // punctuation of a line dropped or repeated
        for (int tries = 0; tries < 16; ++tries) {
            std::string &l = lines[pick(rng, lines.size())];
            std::vector<size_t> at;
            for (size_t i = 0; i < l.size(); ++i)
                if (std::strchr("(),:->=", l[i]))
                    at.push_back(i);
            if (at.empty())
                continue;
            size_t i = at[pick(rng, at.size())];
            if (rng() % 2)
                l.erase(i, 1);
            else
                l.insert(i, 1, l[i]);
            return true;
        }
        return false;
    }
    default: {   // bytes that are not UTF-8, or a control character, in a field
        std::string &l = lines[pick(rng, lines.size())];
        auto ts = tokens(l);
        if (ts.empty())
            return false;
        static const char *const kBytes[] = {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80",
                                             "\x01", "\x7f", "\r",       "\xef\xbb\xbf"};
        auto [b, e] = ts[pick(rng, ts.size())];
        l.insert(b + pick(rng, e - b + 1), kBytes[pick(rng, std::size(kBytes))]);
        return true;
    }
    }
}

}   // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed)
{
    std::mt19937 rng(seed);
    if (rng() % 3 == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    Lines lines = split_lines(std::string_view(reinterpret_cast<const char *>(data), size));
    int rounds = 1 + int(rng() % 3);
    bool changed = false;
    for (int i = 0; i < rounds; ++i)
        changed |= structural(lines, rng);
    if (!changed)
        return LLVMFuzzerMutate(data, size, max_size);
    std::string out = join(lines);
    size_t n = std::min(out.size(), max_size);
    std::memcpy(data, out.data(), n);
    return n;
}
