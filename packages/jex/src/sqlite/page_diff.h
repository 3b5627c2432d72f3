// Where two database images of one document can differ within one b-tree, told from their
// pages, so that a comparison of rows can skip what is certainly the same.
//
// The images must be of one page size for page numbers to name the same places in both
// (comparable()). A b-tree is read from SQLite's dbstat table (name, path, page number,
// page type). When every page of a b-tree but its leaves and their overflow pages is the same
// page with the same bytes in both images, a leaf page that is the same in both (its overflow
// pages too) holds the same rows in both: only the rows of the other leaves differ, and for a
// table with rowids they lie in the rowid ranges those leaves hold. Interior cells of a table
// without rowids hold rows too, so a b-tree whose interior pages differ narrows to nothing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jex/error.h"
#include "jex/model/value.h"

namespace jex::pages {

// Where one b-tree can differ between the images.
struct Narrowing {
  bool same = false;  // no page differs: the table's rows are equal
  // Rowid ranges holding every row that can differ (a table with rowids whose differing
  // pages are leaves), or nullopt: compare every row (a table without rowids, a differing
  // interior page, or too many ranges to name).
  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> ranges;
};

struct Leaf {
  std::int64_t page = 0;
  std::vector<std::int64_t> overflow;
};

// The pages of one b-tree: all of them, its leaves with their overflow pages by path, and
// the others (interior pages and the overflow pages of their cells) in path order.
struct Tree {
  std::vector<std::int64_t> pages;
  std::map<std::string, Leaf> leaves;
  std::vector<std::int64_t> inner;
};

// The b-trees of `schema` of `db` by name, from dbstat (whose absence is an Sqlite error).
Result<std::map<std::string, Tree>> trees_of(sqlite3* db, const char* schema);

// SQLite's variable-length integer at `at` of `page`; `at` moves past it. A cut integer
// gives what was read.
std::int64_t read_varint(std::span<const std::uint8_t> page, std::size_t& at);

// Two images (not owned: they must outlive this) and their pages.
class PageImages {
 public:
  PageImages(const Bytes& a, const Bytes& b);
  // Page numbers name the same places in both images only at one page size.
  bool comparable() const { return comparable_; }
  // Page `n` of `image`, empty when the image has no such page.
  std::span<const std::uint8_t> page(const Bytes& image, std::int64_t n) const;
  // Whether page `n` is in both images with the same bytes.
  bool same_page(std::int64_t n) const;
  // The smallest and largest rowid on a table leaf page (an empty range for none), or
  // nullopt for a page of another kind.
  std::optional<std::pair<std::int64_t, std::int64_t>> rowids(const Bytes& image,
                                                              std::int64_t n) const;
  const Bytes& a() const { return a_; }
  const Bytes& b() const { return b_; }

 private:
  const Bytes& a_;
  const Bytes& b_;
  std::size_t page_size_;
  bool comparable_;
};

// Where the b-tree `a` of the first image and `b` of the second can differ (see above).
Narrowing narrowing(const PageImages& images, const Tree& a, const Tree& b);

}  // namespace jex::pages
