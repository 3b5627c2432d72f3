/*
 * Compares two local drawings and lists what was added, removed or modified among their elements,
 * charter requirements and issues. Each of the three comparisons turns both lists into ordered
 * maps, walks the union of their keys and appends entries to one shared result. Elements are
 * compared by digests of their stored values, the other two by the fields that their texts show.
 * Both drawings are opened before anything is compared, and a failure to open one or to read its
 * elements, digests or issues returns an error instead of a partial result.
 */
#include "local/diff.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <unordered_map>

#include "errors/from_library.h"
#include "jex/element_values.h"
#include "local/drawing_store.h"
#include "local/issues.h"
#include "local/local_queries.h"
#include "output/text_format.h"

namespace plotvane::cli {

namespace {

// Used for added and removed elements, where one side has nothing to compare with; a missing label
// shows as "-".
std::string short_text(const ElementSummary& e) {
  return fmt::format("{} ({})", e.label.value_or("-"), e.element_type);
}

// Used for modified elements, adding position and size so that a move or resize is visible in the
// before and after texts.
std::string long_text(const ElementSummary& e) {
  return fmt::format("{} ({}) [{},{},{},{}]", e.label.value_or("-"), e.element_type,
                     plain_number(e.x), plain_number(e.y), plain_number(e.width),
                     plain_number(e.height));
}

std::string requirement_text(const CharterRequirementSummary& r) {
  return fmt::format("[{}] {}", r.must ? "MUST" : "SHOULD", r.statement);
}

std::string issue_text(const IssueSummary& i) {
  return fmt::format("[{}] {}", i.status, i.title);
}

using ElementDigests = std::unordered_map<std::string, std::string>;

// Whatever is stored for the element, not only what its entry shows: its row, kind data,
// styles and overrides.
bool same_element(const std::string& id, const ElementDigests& a, const ElementDigests& b) {
  auto in_a = a.find(id);
  auto in_b = b.find(id);
  // An id without a digest on either side counts as the same; a digest on one side only counts as
  // a change.
  if (in_a == a.end() || in_b == b.end()) return in_a == a.end() && in_b == b.end();
  return in_a->second == in_b->second;
}

LocalDiffEntry entry(std::string id, std::string status, std::optional<std::string> before,
                     std::optional<std::string> after) {
  return LocalDiffEntry{std::move(id), std::move(status), std::move(before), std::move(after)};
}

// Walks the union of the two maps' keys in order: only in B, only in A, or in both.
template <typename Key, typename V>
void walk_union(const std::map<Key, V>& a, const std::map<Key, V>& b,
                const std::function<void(const Key&, const V*, const V*)>& visit) {
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    // A side that has run out must be ruled out before its iterator is dereferenced. With keys 1,
    // 3 in A and 2, 3 in B, the visits are 1 (only A), 2 (only B) and 3 (both). Both maps must be
    // sorted by the same order, which std::map's default gives.
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      visit(ia->first, &ia->second, nullptr);
      ++ia;
    } else if (ia == a.end() || ib->first < ia->first) {
      visit(ib->first, nullptr, &ib->second);
      ++ib;
    } else {
      // Neither key is less than the other, so they are equal and both iterators advance;
      // advancing one alone would report the key again as one-sided.
      visit(ia->first, &ia->second, &ib->second);
      ++ia;
      ++ib;
    }
  }
}

// Key comes first in the template list so that callers can name it and leave V and KeyOf to
// deduction.
template <typename Key, typename V, typename KeyOf>
std::map<Key, V> by_key(std::vector<V> list, KeyOf key_of) {
  std::map<Key, V> out;
  for (auto& v : list) {
    // The key is a copy taken out of v, so moving v into the map leaves it intact. When a key
    // repeats in the list, insert_or_assign keeps the last value.
    Key k = key_of(v);
    out.insert_or_assign(std::move(k), std::move(v));
  }
  return out;
}

void diff_elements(std::vector<ElementSummary> a, std::vector<ElementSummary> b,
                   const ElementDigests& digests_a, const ElementDigests& digests_b,
                   LocalDiffResult& result) {
  auto key = [](const ElementSummary& e) { return e.id; };
  auto map_a = by_key<std::string>(std::move(a), key);
  auto map_b = by_key<std::string>(std::move(b), key);
  // The template arguments are spelled out because a lambda cannot be deduced as the std::function
  // parameter. String ids are visited in character order, so "e10" comes before "e2".
  walk_union<std::string, ElementSummary>(
      map_a, map_b, [&](const std::string& id, const ElementSummary* ea, const ElementSummary* eb) {
        if (!ea) {
          result.elements_diff.push_back(entry(id, "added", std::nullopt, short_text(*eb)));
          ++result.stats.elements_added;
        } else if (!eb) {
          result.elements_diff.push_back(entry(id, "removed", short_text(*ea), std::nullopt));
          ++result.stats.elements_removed;
        } else if (!same_element(id, digests_a, digests_b)) {
          result.elements_diff.push_back(entry(id, "modified", long_text(*ea), long_text(*eb)));
          ++result.stats.elements_modified;
        }
      });
}

void diff_requirements(std::vector<CharterRequirementSummary> a,
                       std::vector<CharterRequirementSummary> b, LocalDiffResult& result) {
  auto key = [](const CharterRequirementSummary& r) { return r.id; };
  auto map_a = by_key<std::string>(std::move(a), key);
  auto map_b = by_key<std::string>(std::move(b), key);
  walk_union<std::string, CharterRequirementSummary>(
      map_a, map_b,
      [&](const std::string& id, const CharterRequirementSummary* ra,
          const CharterRequirementSummary* rb) {
        if (!ra) {
          result.charter_requirements_diff.push_back(
              entry(id, "added", std::nullopt, requirement_text(*rb)));
        } else if (!rb) {
          result.charter_requirements_diff.push_back(
              entry(id, "removed", requirement_text(*ra), std::nullopt));
        } else if (ra->must != rb->must || ra->statement != rb->statement) {
          result.charter_requirements_diff.push_back(
              entry(id, "modified", requirement_text(*ra), requirement_text(*rb)));
        }
      });
}

void diff_issues(std::vector<IssueSummary> a, std::vector<IssueSummary> b,
                 LocalDiffResult& result) {
  // Issues are matched by their numeric local id, so #2 is listed before #10. Two drawings that
  // each hold an unrelated issue #5 show it as modified, not as one removed and one added.
  auto key = [](const IssueSummary& i) { return i.local_id; };
  auto map_a = by_key<std::int64_t>(std::move(a), key);
  auto map_b = by_key<std::int64_t>(std::move(b), key);
  walk_union<std::int64_t, IssueSummary>(
      map_a, map_b,
      [&](const std::int64_t& local_id, const IssueSummary* ia, const IssueSummary* ib) {
        const std::string id = fmt::format("#{}", local_id);
        if (!ia) {
          result.issues_diff.push_back(entry(id, "added", std::nullopt, issue_text(*ib)));
          ++result.stats.issues_added;
        } else if (!ib) {
          result.issues_diff.push_back(entry(id, "removed", issue_text(*ia), std::nullopt));
          ++result.stats.issues_removed;
        } else if (ia->status != ib->status || ia->title != ib->title) {
          result.issues_diff.push_back(entry(id, "modified", issue_text(*ia), issue_text(*ib)));
        }
      });
}

}  // namespace

CliResult<LocalDiffResult> diff_local_drawings(const std::string& path_a,
                                               const std::string& path_b) {
  auto a = open_local_drawing_to_read(path_a);
  if (!a) return fail(std::move(a).error());
  auto b = open_local_drawing_to_read(path_b);
  if (!b) return fail(std::move(b).error());

  LocalDiffResult result;
  result.target_a = path_a;
  result.target_b = path_b;

  auto elements_a = list_local_elements(*a, std::nullopt, std::nullopt, std::nullopt);
  if (!elements_a) return fail(std::move(elements_a).error());
  auto elements_b = list_local_elements(*b, std::nullopt, std::nullopt, std::nullopt);
  if (!elements_b) return fail(std::move(elements_b).error());
  // The digests are taken from the same open databases as the lists, and both sets must exist
  // before the comparison, which looks up ids in each.
  auto digests_a = jex::element_value_digests(a->db());
  if (!digests_a) return fail(from_library::sqlite(digests_a.error()));
  auto digests_b = jex::element_value_digests(b->db());
  if (!digests_b) return fail(from_library::sqlite(digests_b.error()));
  diff_elements(std::move(*elements_a), std::move(*elements_b), *digests_a, *digests_b, result);

  auto charter_a = read_local_charter(*a);
  // When A's charter fails to read, its failure is copied and B's charter is not read at all.
  // Unlike the other parts, a charter failure on either side does not end the comparison: the
  // requirement list stays empty and the issues are still compared.
  auto charter_b = charter_a ? read_local_charter(*b) : charter_a;
  if (charter_a && charter_b) {
    diff_requirements(std::move(charter_a->requirements), std::move(charter_b->requirements),
                      result);
  }

  auto issues_a = list_local_issues(*a, std::nullopt);
  if (!issues_a) return fail(std::move(issues_a).error());
  auto issues_b = list_local_issues(*b, std::nullopt);
  if (!issues_b) return fail(std::move(issues_b).error());
  diff_issues(std::move(*issues_a), std::move(*issues_b), result);
  return result;
}

}  // namespace plotvane::cli
