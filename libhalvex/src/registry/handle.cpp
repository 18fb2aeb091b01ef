#include "registry/handle.hpp"

#include <mutex>
#include <unordered_map>

namespace hvx {

namespace {
std::mutex g_mutex;
std::unordered_map<const void *, Kind> &table()
{
    static auto *t = new std::unordered_map<const void *, Kind>();   // lives past exit
    return *t;
}
}   // namespace

namespace registry {

void add(const Handle *h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    table()[static_cast<const void *>(h)] = h->kind;
}

bool known(const void *p, Kind k)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = table().find(p);
    return it != table().end() && it->second == k;
}

}   // namespace registry

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::kEnv: return "Environment";
    case Kind::kModel: return "Model";
    case Kind::kBatch: return "Batch";
    case Kind::kCbData: return "Callback data";
    }
    return "Object";
}

}   // namespace hvx
