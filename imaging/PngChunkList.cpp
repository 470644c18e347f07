/*
 * Keeps chunks as owning pointers in file order. Index access is bounds-checked: an index out of
 * range gives nullptr, or is ignored.
 */
#include "imaging/PngChunkList.h"

#include <algorithm>
#include <cstddef>

namespace vornesk {

void TPNGPointerList::AddItem(std::unique_ptr<TChunk> item) {
  ItemArray.push_back(std::move(item));
}

TChunk* TPNGPointerList::ItemAt(std::int32_t index) const {
  if (index < 0 || index >= ItemCount()) return nullptr;
  return ItemArray[static_cast<std::size_t>(index)].get();
}

void TPNGPointerList::SetItemAt(std::int32_t index, std::unique_ptr<TChunk> item) {
  if (index < 0 || index >= ItemCount()) return;
  ItemArray[static_cast<std::size_t>(index)] = std::move(item);
}

void TPNGPointerList::SetCount(std::int32_t count) {
  // A negative count is taken as 0.
  ItemArray.resize(static_cast<std::size_t>(std::max(count, 0)));
  // An emptied list also gives back its storage.
  if (count <= 0) ItemArray.shrink_to_fit();
}

std::unique_ptr<TChunk> TPNGPointerList::RemoveItem(const TChunk* item) {
  // Searches from the end, so the last occurrence is removed.
  for (auto i = ItemArray.size(); i-- > 0;) {
    if (ItemArray[i].get() != item) continue;
    std::unique_ptr<TChunk> removed = std::move(ItemArray[i]);
    ItemArray.erase(ItemArray.begin() + static_cast<std::ptrdiff_t>(i));
    return removed;
  }
  return nullptr;
}

void TPNGPointerList::Clear() {
  // Each chunk is reset in order before the vector is cleared, so chunks are destroyed first to
  // last.
  for (auto& item : ItemArray) item.reset();
  ItemArray.clear();
  ItemArray.shrink_to_fit();
}

}  // namespace vornesk
