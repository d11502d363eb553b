// A cache on a hand-driven clock over a temporary folder, with the steps a
// download takes through it (look up, open, then fill, read or bypass).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "engine/shared/ServerCache.h"
#include "platform/DirectoryScanner.h"

namespace cachetest {

using tellar::fileCache;
using tellar::serverCache;

inline std::string ReadDiskFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bytes of a test file: distinct per name and version, so that any
// mix-up of entries shows.
inline std::string Content(const std::string& seed, size_t size) {
    std::string text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i) text += seed + ":" + std::to_string(i) + ";";
    text.resize(size);
    return text;
}

struct Opened {
    int result = serverCache::kOpenBypass;
    std::shared_ptr<fileCache> entry;
    std::string key;
};

struct Transfer {
    int result = serverCache::kOpenBypass;
    std::string bytes;
};

class CacheFixture : public ::testing::Test {
protected:
    CacheFixture() : cache([this] { return now.load(); }) {
        cache.SetFileCacheEnabled(true);
        cache.SetDirectoryCacheEnabled(true);
    }

    // Writes the file with a last-write time of mtimeSec (seconds since 1970).
    std::string MakeFile(const std::string& name, const std::string& content, int64_t mtimeSec = 1600000000) {
        const std::string path = temp.Path(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(tellar::SetFileTimes(path, mtimeSec, 0), 0);
        return path;
    }
    std::string MakeFolder(const std::string& name) {
        const std::string path = temp.Path(name) + "/";
        EXPECT_EQ(tellar::MakeFolders(path), 0);
        return path;
    }
    void Advance(uint64_t ms) { now += ms; }

    // Looks the path up and opens its entry; the caller ends it.
    Opened Open(const std::string& path) {
        Opened opened;
        opened.key = path;
        bool isFolder = false, isFile = false;
        int64_t size = 0;
        const int state = cache.LookupPath(opened.key, isFolder, isFile, size);
        tellar::SystemTime time;
        opened.result = cache.OpenEntry(opened.key, state, isFile, isFolder, opened.entry, time);
        return opened;
    }

    // A whole download of [start, start + length) (length -1: to the end)
    // the way the servers do it.
    Transfer Download(const std::string& path, int64_t start = 0, int64_t length = -1) {
        Opened opened = Open(path);
        const std::string disk = ReadDiskFile(opened.key);
        const int64_t size = static_cast<int64_t>(disk.size());
        const int64_t from = std::min(start, size);
        const int64_t end = length < 0 ? size : std::min(size, from + length);
        Transfer transfer;
        transfer.result = opened.result;
        if (opened.result == serverCache::kOpenFill) {
            transfer.bytes = disk.substr(from, end - from);
            EXPECT_TRUE(opened.entry->WriteAt(from, transfer.bytes.data(), transfer.bytes.size()));
            cache.EndWrite(opened.entry, false, end, from);
        } else if (opened.result == serverCache::kOpenRead) {
            transfer.bytes.resize(end - from);
            transfer.bytes.resize(opened.entry->ReadAt(from, transfer.bytes.data(), transfer.bytes.size()));
            cache.EndRead(opened.entry);
        } else {
            transfer.bytes = disk.substr(from, end - from);
        }
        return transfer;
    }

    // A listing of folder written into its entry, or read from it.
    Transfer List(const std::string& folder, const std::string& listing, bool fail = false) {
        Opened opened = Open(tellar::FtpListingCacheKey(folder, "LIST"));
        Transfer transfer;
        transfer.result = opened.result;
        if (opened.result == serverCache::kOpenFill) {
            EXPECT_TRUE(opened.entry->SetStreamSize(static_cast<int64_t>(listing.size())));
            EXPECT_TRUE(opened.entry->WriteAt(0, listing.data(), listing.size()));
            cache.EndWrite(opened.entry, fail, static_cast<int64_t>(listing.size()), 0);
            cache.UpdateEntrySize(opened.entry);
            if (fail) cache.InvalidatePath(folder);
            transfer.bytes = listing;
        } else if (opened.result == serverCache::kOpenRead) {
            transfer.bytes.resize(static_cast<size_t>(opened.entry->StreamSize()));
            opened.entry->ReadAt(0, transfer.bytes.data(), transfer.bytes.size());
            cache.EndRead(opened.entry);
        } else {
            transfer.bytes = listing;
        }
        return transfer;
    }

    std::atomic<uint64_t> now{10000000};
    TempFolder temp;
    serverCache cache;
};

}  // namespace cachetest
