#pragma once
// Owners of the C library's streams, closed when the owner goes. An error of the close is not
// reported: these are for streams that are read.

#include <dirent.h>

#include <cstdio>
#include <memory>

namespace base {

struct FileCloser {
    void operator()(FILE* file) const { (void)fclose(file); }
};

struct DirCloser {
    void operator()(DIR* dir) const { (void)closedir(dir); }
};

/// An open FILE*; null owns nothing.
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

/// An open DIR* (and the descriptor it was made from); null owns nothing.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace base
