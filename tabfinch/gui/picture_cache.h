#pragma once
// Fitted tile pictures kept across page rebuilds, so that a click, a page
// turn or a language switch does not decode and resample every capture again.
// An entry is used only while its cache file keeps its size and time.
#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>

namespace tabfinch {

class PictureCache {
 public:
  explicit PictureCache(std::size_t byte_limit = 96u << 20) : byte_limit_(byte_limit) {}

  // The start picture of a tile: the cached capture of `url` fitted to
  // width x height, or the placeholder; decorated for the choice.
  QImage tile_picture(const std::string& url, int width, int height, bool selected);

  struct Request {
    std::string url;
    bool selected;
  };
  // The start pictures of a page, all at width x height; captures not yet
  // fitted are decoded side by side on the machine's cores.
  std::vector<QImage> tile_pictures(const std::vector<Request>& requests, int width, int height);

  std::size_t entries() const { return order_.size(); }
  // Forgets the fitted captures; the placeholders stay, as they depend on
  // nothing but their size.
  void clear() {
    entries_.clear();
    order_.clear();
    bytes_ = 0;
  }

 private:
  using Key = std::tuple<std::string, int, int>;  // cache file, width, height
  struct Entry {
    std::filesystem::file_time_type modified;
    std::uintmax_t size;
    QImage picture;  // fitted, not decorated
    std::list<Key>::iterator place;
  };

  // The placeholder of that size and choice, painted once.
  QImage placeholder(int width, int height, bool selected);
  void trim();
  void store(const std::string& file, int width, int height,
             std::filesystem::file_time_type modified, std::uintmax_t size, const QImage& fitted);

  std::size_t byte_limit_;
  std::size_t bytes_ = 0;
  std::map<Key, Entry> entries_;
  std::list<Key> order_;  // most recently used first
  std::map<std::tuple<int, int, bool>, QImage> placeholders_;
};

}  // namespace tabfinch
