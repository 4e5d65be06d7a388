// A model of what a power cut leaves of the retain files, rebuilt from the library's record of its
// file calls (platform/testing/file_hooks.h). Only what was synced is sure to survive:
// - the bytes of a file are on the disk as of its last sync; after a power cut a file that was
//   written since holds its synced bytes, its new bytes cut at any length, or any mixture of old
//   and new sectors (old sectors past the synced length read as zeros), at the new or the old
//   length;
// - the directory's entries are on the disk as of the last directory sync; of the creations and
//   moves made since, any subset may have reached the disk (in their order).
// A Win32 move is written through, which is never less durable than this model assumes.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/file_hooks.h"
#include "tests/runtime/retain_fixture.h"

namespace retain_test {

struct FileCall {
  int32_t kind;
  int32_t result;
  uint32_t offset;
  std::string path;
  std::string target;
  Bytes data;
  uint64_t thread;
};

inline std::vector<FileCall> recorded_calls(const RetainPlc& plc) {
  auto count = plc.api().orlinta_test_file_event_count;
  auto event = plc.api().orlinta_test_file_event;
  std::vector<FileCall> calls;
  Bytes buffer(1 << 16);
  for (int32_t i = 0; i < count(); ++i) {
    orlinta_file_event e{};
    if (!event(i, &e, buffer.data(), static_cast<uint32_t>(buffer.size()))) break;
    FileCall call{e.kind, e.result, e.offset, e.path, e.target, {}, e.thread};
    if (e.kind == ORL_FILE_WRITE) call.data.assign(buffer.begin(), buffer.begin() + e.size);
    calls.push_back(call);
  }
  return calls;
}

// The directory as names of files, each file's bytes: what a start finds.
using DiskState = std::map<std::string, Bytes>;

class PowerCutModel {
 public:
  // Starts from files that are all on the disk.
  explicit PowerCutModel(const DiskState& initial) {
    for (const auto& [name, bytes] : initial) {
      int inode = new_inode(bytes);
      inodes_[inode].durable = bytes;
      names_[name] = durable_names_[name] = inode;
    }
  }

  void apply(const FileCall& call) {
    if (call.result != 0) return;  // a failed call changed nothing
    switch (call.kind) {
      case ORL_FILE_CREATE: {
        // A new file: whatever had the name was removed first (a power cut may leave either).
        int inode = new_inode({});
        names_[call.path] = inode;
        pending_.push_back({false, call.path, call.path, inode});
        break;
      }
      case ORL_FILE_WRITE: {
        Bytes& bytes = inodes_[names_.at(call.path)].current;
        if (bytes.size() < call.offset + call.data.size())
          bytes.resize(call.offset + call.data.size());
        std::copy(call.data.begin(), call.data.end(), bytes.begin() + call.offset);
        break;
      }
      case ORL_FILE_SYNC: {
        Inode& inode = inodes_[names_.at(call.path)];
        inode.durable = inode.current;
        break;
      }
      case ORL_FILE_REPLACE: {
        int inode = names_.at(call.path);
        names_.erase(call.path);
        names_[call.target] = inode;
        pending_.push_back({true, call.path, call.target, inode});
        break;
      }
      case ORL_FILE_SYNC_DIRECTORY:
        durable_names_ = names_;
        pending_.clear();
        break;
      default:
        break;
    }
  }

  // What the directory holds now, as if everything had reached the disk.
  DiskState current() const {
    DiskState state;
    for (const auto& [name, inode] : names_) state[name] = inodes_[inode].current;
    return state;
  }

  // Every state a power cut at this moment may leave.
  std::set<DiskState> power_cut_states() const {
    std::set<DiskState> states;
    size_t subsets = size_t{1} << pending_.size();
    for (size_t mask = 0; mask < subsets; ++mask) {
      std::map<std::string, int> names = durable_names_;
      for (size_t i = 0; i < pending_.size(); ++i) {
        if ((mask & (size_t{1} << i)) == 0) continue;
        const DirectoryChange& change = pending_[i];
        if (!change.is_move) {
          names[change.to] = change.inode;
        } else {
          // A move carries the file it moved, also where its creation is not on the disk.
          auto from = names.find(change.from);
          if (from != names.end() && from->second == change.inode) names.erase(from);
          names[change.to] = change.inode;
        }
      }
      add_data_variants(names, states);
    }
    return states;
  }

 private:
  struct Inode {
    Bytes durable;
    Bytes current;
  };
  struct DirectoryChange {
    bool is_move;  // else a creation of `to`
    std::string from, to;
    int inode;
  };

  int new_inode(const Bytes& bytes) {
    inodes_.push_back({{}, bytes});
    return static_cast<int>(inodes_.size() - 1);
  }

  // Sectors of the model: small, so that an image of this size spans several of them.
  static constexpr size_t kSector = 32;

  // A file written since its last sync, at a name a start reads: its synced bytes, its new bytes
  // cut at every length, and every mixture of old and new sectors at the new and at the old
  // length. At any other name (the temporary file, which the store removes before it writes it
  // again, and files kept aside, which were synced long before) only its synced or its new bytes:
  // no reader ever looks at their bytes.
  std::vector<Bytes> variants(const Inode& inode, bool read_at_start) const {
    const Bytes& old_bytes = inode.durable;
    const Bytes& new_bytes = inode.current;
    if (old_bytes == new_bytes) return {new_bytes};
    std::vector<Bytes> out{old_bytes, new_bytes};
    if (!read_at_start) return out;
    for (size_t length = 0; length < new_bytes.size(); ++length)
      out.push_back(cut(new_bytes, length));
    size_t longest = std::max(old_bytes.size(), new_bytes.size());
    size_t sectors = (longest + kSector - 1) / kSector;
    for (size_t mask = 0; sectors <= 12 && mask < (size_t{1} << sectors); ++mask) {
      Bytes mixed(longest, 0);
      for (size_t at = 0; at < longest; ++at) {
        const Bytes& from = (mask >> (at / kSector)) & 1 ? new_bytes : old_bytes;
        mixed[at] = at < from.size() ? from[at] : 0;
      }
      for (size_t length : {new_bytes.size(), old_bytes.size()}) out.push_back(cut(mixed, length));
    }
    return out;
  }

  void add_data_variants(const std::map<std::string, int>& names, std::set<DiskState>& out) const {
    std::vector<DiskState> partial{DiskState{}};
    for (const auto& [name, inode] : names) {
      std::vector<DiskState> next;
      for (const DiskState& state : partial) {
        bool read_at_start = name == kMain || name == kBackup;
        for (const Bytes& bytes : variants(inodes_[inode], read_at_start)) {
          DiskState extended = state;
          extended[name] = bytes;
          next.push_back(extended);
        }
      }
      partial.swap(next);
    }
    out.insert(partial.begin(), partial.end());
  }

  std::vector<Inode> inodes_;
  std::map<std::string, int> names_;
  std::map<std::string, int> durable_names_;
  std::vector<DirectoryChange> pending_;
};

// The names of the store's files in the working directory: the two a start reads, the temporary
// file and files of other identities kept aside ("retain_buffer_file.id-...").
inline std::vector<std::string> store_names_on_disk() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kMain, 0) == 0) names.push_back(name);
  }
  return names;
}

// Lays a state into the (private) working directory, replacing whatever retain files were there.
inline void lay_state(const DiskState& state) {
  for (const std::string& name : store_names_on_disk()) {
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
  }
  for (const auto& [name, bytes] : state) write_file(name.c_str(), bytes);
}

inline DiskState disk_now() {
  DiskState state;
  for (const std::string& name : store_names_on_disk()) state[name] = read_file(name.c_str());
  return state;
}

}  // namespace retain_test
