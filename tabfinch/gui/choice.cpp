#include "gui/choice.h"

#include <algorithm>
#include <utility>

namespace tabfinch {

void Choice::start(std::vector<std::string> view_keys) {
  excluded_.clear();
  view_keys_ = std::move(view_keys);
  chosen_in_view_ = view_keys_.size();
}

void Choice::show(std::vector<std::string> view_keys) {
  view_keys_ = std::move(view_keys);
  count_chosen();
}

void Choice::count_chosen() {
  chosen_in_view_ = view_keys_.size();
  if (excluded_.empty()) return;
  for (const std::string& key : view_keys_) chosen_in_view_ -= excluded_.count(key);
}

void Choice::toggle(const std::string& key) {
  bool chosen_now = excluded_.erase(key) != 0;
  if (!chosen_now) excluded_.insert(key);
  auto in_view = static_cast<std::size_t>(std::count(view_keys_.begin(), view_keys_.end(), key));
  chosen_in_view_ = chosen_now ? chosen_in_view_ + in_view : chosen_in_view_ - in_view;
}

void Choice::select_all(bool view_is_whole_result) {
  if (view_is_whole_result) {
    excluded_.clear();
  } else {
    for (const std::string& key : view_keys_) excluded_.erase(key);
  }
  chosen_in_view_ = view_keys_.size();
}

void Choice::select_none() {
  for (const std::string& key : view_keys_) excluded_.insert(key);
  chosen_in_view_ = 0;
}

void Choice::invert() {
  // Judge every key before changing any: a key shown twice flips once.
  std::vector<char> was_chosen(view_keys_.size());
  for (std::size_t i = 0; i < view_keys_.size(); ++i) {
    was_chosen[i] = is_chosen(view_keys_[i]) ? 1 : 0;
  }
  chosen_in_view_ = 0;
  for (std::size_t i = 0; i < view_keys_.size(); ++i) {
    if (was_chosen[i] != 0) {
      excluded_.insert(view_keys_[i]);
    } else {
      excluded_.erase(view_keys_[i]);
      ++chosen_in_view_;
    }
  }
}

void Choice::release_into(std::vector<std::string>& keys,
                          std::unordered_set<std::string>& excluded) {
  keys = std::exchange(view_keys_, {});
  excluded = std::exchange(excluded_, {});
  chosen_in_view_ = 0;
}

}  // namespace tabfinch
