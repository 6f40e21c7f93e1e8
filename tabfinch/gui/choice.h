#pragma once
// Which records of a scan result are chosen for restore and export. Qt-free:
// the window keeps one and shows what it says.
//
// The choice is kept as the keys NOT chosen: a new result starts all chosen
// and users leave out a few, so a result of a million visits needs no set of
// a million keys. The count of chosen records in the view is kept with every
// change, so a page turn looks no keys up.
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace tabfinch {

class Choice {
 public:
  // A new result: everything chosen, `view_keys` the keys of the records
  // shown (a key may stand more than once: visits in one second share it).
  void start(std::vector<std::string> view_keys);
  // Another view of the same result (filters or search changed); the choice
  // of every key stays, also of keys the view hides.
  void show(std::vector<std::string> view_keys);

  // Flips the key's choice; every record of the view with that key follows.
  void toggle(const std::string& key);
  // Every record of the view chosen; `view_is_whole_result` when the view
  // hides nothing, so that nothing outside it can be left out.
  void select_all(bool view_is_whole_result);
  // No record of the view chosen; hidden records keep their choice.
  void select_none();
  // Each record of the view flips; a key shown twice flips once.
  void invert();

  [[nodiscard]] bool is_chosen(const std::string& key) const { return excluded_.count(key) == 0; }
  // Chosen records of the view (each occurrence of a key counts).
  [[nodiscard]] std::size_t chosen_in_view() const { return chosen_in_view_; }
  [[nodiscard]] const std::vector<std::string>& view_keys() const { return view_keys_; }
  [[nodiscard]] std::size_t excluded_count() const { return excluded_.size(); }

  // Hands the keys over for freeing elsewhere (a large set costs the GUI
  // thread more than a frame to free); the choice is empty afterwards.
  void release_into(std::vector<std::string>& keys, std::unordered_set<std::string>& excluded);

 private:
  void count_chosen();

  std::vector<std::string> view_keys_;
  std::unordered_set<std::string> excluded_;
  std::size_t chosen_in_view_ = 0;
};

}  // namespace tabfinch
