#include "gui/picture_cache.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "previews/previews.h"

namespace tabfinch {

QImage PictureCache::tile_picture(const std::string& url, int width, int height, bool selected) {
  std::optional<std::filesystem::path> file;
  if (!url.empty()) file = cached_preview(url);
  if (!file) return placeholder(width, height, selected);
  std::error_code error;
  auto modified = std::filesystem::last_write_time(*file, error);
  auto size = error ? 0 : std::filesystem::file_size(*file, error);
  if (error) return make_preview(url, width, height, selected);

  Key key{file->string(), width, height};
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.modified == modified && found->second.size == size) {
    order_.splice(order_.begin(), order_, found->second.place);
    return decorate_selection(found->second.picture, selected);
  }
  QImage fitted;
  try {
    fitted = tile_image(*file, width, height, true);
  } catch (const std::exception&) {
    // A cache file spoilt after its capture shows the placeholder.
    return placeholder(width, height, selected);
  }
  store(file->string(), width, height, modified, size, fitted);
  return decorate_selection(fitted, selected);
}

QImage PictureCache::placeholder(int width, int height, bool selected) {
  // A page without captures yet shows forty alike; painting each anew held
  // the GUI thread longer than building the tiles.
  auto key = std::make_tuple(width, height, selected);
  auto found = placeholders_.find(key);
  if (found == placeholders_.end()) {
    found = placeholders_.emplace(key, placeholder_image(width, height, selected)).first;
  }
  return found->second;
}

void PictureCache::store(const std::string& file, int width, int height,
                         std::filesystem::file_time_type modified, std::uintmax_t size,
                         const QImage& fitted) {
  Key key{file, width, height};
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    bytes_ -= static_cast<std::size_t>(found->second.picture.sizeInBytes());
    order_.erase(found->second.place);
    entries_.erase(found);
  }
  order_.push_front(key);
  entries_[key] = Entry{modified, size, fitted, order_.begin()};
  bytes_ += static_cast<std::size_t>(fitted.sizeInBytes());
  trim();
}

std::vector<QImage> PictureCache::tile_pictures(const std::vector<Request>& requests, int width,
                                                int height) {
  struct Miss {
    std::size_t index;
    std::filesystem::path file;
    std::filesystem::file_time_type modified;
    std::uintmax_t size;
    QImage fitted;
    bool failed = false;
  };
  std::vector<QImage> pictures(requests.size());
  std::vector<Miss> misses;
  std::set<std::string> claimed;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& request = requests[i];
    std::optional<std::filesystem::path> file;
    if (!request.url.empty()) file = cached_preview(request.url);
    std::error_code error;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    if (file) {
      modified = std::filesystem::last_write_time(*file, error);
      if (!error) size = std::filesystem::file_size(*file, error);
    }
    if (!file) {
      pictures[i] = placeholder(width, height, request.selected);
      continue;
    }
    if (error) {
      pictures[i] = tile_picture(request.url, width, height, request.selected);
      continue;
    }
    auto found = entries_.find(Key{file->string(), width, height});
    bool fresh =
        found != entries_.end() && found->second.modified == modified && found->second.size == size;
    // A file wanted twice on one page is decoded once, by its first tile.
    if (fresh || !claimed.insert(file->string()).second) continue;
    misses.push_back({i, *file, modified, size, {}});
  }
  // Decoding and resampling dominate a page's first showing; they touch no
  // shared state, so they run on worker threads.
  std::size_t workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t m = next++; m < misses.size(); m = next++) {
      try {
        misses[m].fitted = tile_image(misses[m].file, width, height, true);
      } catch (const std::exception&) {
        misses[m].failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < std::min(workers, misses.size()); ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  for (const Miss& miss : misses) {
    if (!miss.failed)
      store(miss.file.string(), width, height, miss.modified, miss.size, miss.fitted);
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (pictures[i].isNull()) {
      pictures[i] = tile_picture(requests[i].url, width, height, requests[i].selected);
    }
  }
  return pictures;
}

void PictureCache::trim() {
  while (bytes_ > byte_limit_ && order_.size() > 1) {
    auto last = entries_.find(order_.back());
    bytes_ -= static_cast<std::size_t>(last->second.picture.sizeInBytes());
    entries_.erase(last);
    order_.pop_back();
  }
}

}  // namespace tabfinch
