// The chunk list of the PNG image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/PngChunks.h"

namespace vornesk {

// A list of chunks in file order. It owns its chunks: removing one hands it
// back to the caller.
class TPNGPointerList {
 public:
  explicit TPNGPointerList(TPNGObject* owner) : owner_(owner) {}

  TPNGObject* ListOwner() const { return owner_; }
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(ItemArray.size()); }

  void AddItem(std::unique_ptr<TChunk> item);
  // nullptr outside 0..ItemCount - 1.
  TChunk* ItemAt(std::int32_t index) const;
  // Ignored outside 0..ItemCount - 1.
  void SetItemAt(std::int32_t index, std::unique_ptr<TChunk> item);
  // New slots are empty until set; slots cut off are destroyed.
  void SetCount(std::int32_t count);
  // Takes the last occurrence of `item` out of the list; nullptr when absent.
  virtual std::unique_ptr<TChunk> RemoveItem(const TChunk* item);
  // Destroys every chunk, first to last, and empties the list.
  void Clear();

  virtual ~TPNGPointerList() = default;

 private:
  TPNGObject* owner_;
  std::vector<std::unique_ptr<TChunk>> ItemArray;
};

class TPNGList : public TPNGPointerList {
 public:
  using TPNGPointerList::TPNGPointerList;

  TChunk* ChunkAt(std::int32_t index) const { return ItemAt(index); }
  // The first chunk of class K or a class derived from it.
  template <class K>
  K* FindByClass() const {
    for (std::int32_t i = 0; i < ItemCount(); ++i)
      if (auto* chunk = dynamic_cast<K*>(ItemAt(i))) return chunk;
    return nullptr;
  }
};

}  // namespace vornesk
