#include "platform/registry.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kHeader = "TLREG1";

struct Value {
    std::string name; // as first written
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path; // as first written
    std::map<std::string, Value> values; // by folded name
};

using Tree = std::map<std::string, Key>; // by folded path

std::string fold(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "\a\\b\" -> "a\b"; "/" counts as a separator too.
std::string normalise(const std::wstring& keyPath)
{
    std::string in = toUtf8(keyPath), out, part;
    auto flush = [&] {
        if (!part.empty()) {
            if (!out.empty())
                out += '\\';
            out += part;
            part.clear();
        }
    };
    for (char c : in) {
        if (c == '\\' || c == '/')
            flush();
        else
            part += c;
    }
    flush();
    return out;
}

std::string toHex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

bool fromHex(const std::string& hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[i + k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Reads a root's file; a missing file is an empty tree. Malformed lines are skipped.
int loadTree(RegRoot root, Tree& tree)
{
    tree.clear();
    const std::string file = registryFile(root);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return errno == ENOENT ? kRegOk : kRegAccessDenied;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return kRegAccessDenied;
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return kRegOk;
    Key* current = nullptr;
    std::vector<uint8_t> bytes;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "K") {
            std::string hex;
            ls >> hex;
            if (!fromHex(hex == "-" ? std::string() : hex, bytes)) {
                current = nullptr;
                continue;
            }
            std::string path(bytes.begin(), bytes.end());
            Key& k = tree[fold(path)];
            k.path = path;
            current = &k;
        } else if (tag == "V" && current) {
            std::string nameHex, dataHex;
            uint32_t type = 0;
            if (!(ls >> nameHex >> type))
                continue;
            ls >> dataHex; // empty data is allowed
            Value v;
            v.type = type;
            if (!fromHex(nameHex == "-" ? std::string() : nameHex, bytes))
                continue;
            v.name.assign(bytes.begin(), bytes.end());
            if (!fromHex(dataHex == "-" ? std::string() : dataHex, v.data))
                continue;
            current->values[fold(v.name)] = std::move(v);
        }
    }
    return kRegOk;
}

int storeTree(RegRoot root, const Tree& tree)
{
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : tree) {
        text += "K " + (key.path.empty() ? std::string("-") : toHex(key.path.data(), key.path.size())) + "\n";
        for (const auto& [n, v] : key.values) {
            std::string nameHex = v.name.empty() ? "-" : toHex(v.name.data(), v.name.size());
            std::string dataHex = v.data.empty() ? "-" : toHex(v.data.data(), v.data.size());
            text += "V " + nameHex + " " + std::to_string(v.type) + " " + dataHex + "\n";
        }
    }
    const std::string path = registryFile(root);
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return kRegAccessDenied;
    bool ok = true;
    const char* p = text.data();
    size_t left = text.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return kRegAccessDenied;
    }
    return kRegOk;
}

// Holds the root's writer lock for one read-change-replace cycle.
class WriteLock {
public:
    explicit WriteLock(RegRoot root)
    {
        if (makeFolders(registryDir()) != 0)
            return;
        m_fd = ::open((registryFile(root) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~WriteLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

std::string registryDir()
{
    if (const char* d = std::getenv("TESSALOC_REGISTRY_DIR"); d && *d)
        return d;
    return joinPath(configHome(), "tessaloc-registry");
}

std::string registryFile(RegRoot root)
{
    return joinPath(registryDir(), root == RegRoot::LocalMachine ? "machine.reg" : "user.reg");
}

int regOpenKey(RegRoot root, const std::wstring& keyPath)
{
    Tree tree;
    if (int err = loadTree(root, tree))
        return err;
    return tree.count(fold(normalise(keyPath))) ? kRegOk : kRegNotFound;
}

int regReadValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t* type,
                 std::vector<uint8_t>& data)
{
    Tree tree;
    if (int err = loadTree(root, tree))
        return err;
    auto key = tree.find(fold(normalise(keyPath)));
    if (key == tree.end())
        return kRegNotFound;
    auto value = key->second.values.find(fold(toUtf8(name)));
    if (value == key->second.values.end())
        return kRegNotFound;
    if (type)
        *type = value->second.type;
    data = value->second.data;
    return kRegOk;
}

int regQueryValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t* type,
                  void* buffer, uint32_t* size)
{
    std::vector<uint8_t> data;
    uint32_t t = 0;
    if (int err = regReadValue(root, keyPath, name, &t, data))
        return err;
    if (type)
        *type = t;
    if (!size)
        return buffer ? 87 : kRegOk;
    const auto needed = static_cast<uint32_t>(data.size());
    if (!buffer) {
        *size = needed;
        return kRegOk;
    }
    if (*size < needed) {
        *size = needed;
        return kRegMoreData;
    }
    if (needed)
        std::memcpy(buffer, data.data(), needed);
    *size = needed;
    return kRegOk;
}

namespace {

// One read-change-replace cycle under the root's writer lock; `edit` changes the loaded tree and
// returns its result (storing the tree itself when it changed it).
template <class Edit>
int editTree(RegRoot root, Edit&& edit)
{
    WriteLock lock(root);
    if (!lock.held())
        return kRegAccessDenied;
    Tree tree;
    if (int err = loadTree(root, tree))
        return err;
    return edit(tree);
}

} // namespace

int regCreateKey(RegRoot root, const std::wstring& keyPath)
{
    return editTree(root, [&](Tree& tree) {
        std::string path = normalise(keyPath);
        auto folded = fold(path);
        if (tree.count(folded))
            return kRegOk;
        tree[folded].path = path;
        return storeTree(root, tree);
    });
}

int regSetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                const void* data, size_t size)
{
    if (size && !data)
        return 87;
    return editTree(root, [&](Tree& tree) {
        std::string path = normalise(keyPath);
        Key& key = tree[fold(path)];
        if (key.path.empty())
            key.path = path;
        std::string n = toUtf8(name);
        Value& v = key.values[fold(n)];
        if (v.name.empty())
            v.name = n;
        v.type = type;
        const auto* p = static_cast<const uint8_t*>(data);
        v.data.assign(p, p + size);
        return storeTree(root, tree);
    });
}

int regDeleteValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name)
{
    return editTree(root, [&](Tree& tree) {
        auto key = tree.find(fold(normalise(keyPath)));
        if (key == tree.end())
            return kRegNotFound;
        if (key->second.values.erase(fold(toUtf8(name))) == 0)
            return kRegNotFound;
        return storeTree(root, tree);
    });
}

} // namespace platform
