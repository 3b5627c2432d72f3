// Element patches applied row by row, without reading the documents into the model.
//
// A patch document is merged into a base document by replacing, for each element of the
// patch, the base's rows of that element id with the patch's rows; an element the base does
// not have is added after the base's elements. The work happens in a private copy of the base
// held in memory (the inputs are never changed), in one transaction, and the result comes
// back whole, so a caller that dies half way has written nothing.
//
// An element's rows: its `elements` row, the rows of every table keyed by its element id
// (kind tables, points, lines, memberships, bound elements, files of docs and models), its
// path overrides with their indices, its 3D viewer state, and the fills and strokes it or its
// path overrides own with their custom hatch-pattern lines. The base's `elements` row is
// updated in place; the other rows are deleted and copied from the patch. Elements come out
// in the order a full merge gives (the base's reading order with each element replaced where
// it stood, new ones after, then by z index): when an element moves to another z index, the
// element rows are renumbered to that order. Fills, strokes, hatch lines and path overrides are
// keyed by an integer the database makes: copied rows get new keys and the rows that name
// them (hatch lines, override indices, override fills and strokes) are renamed to match, so a
// merged document can hold other keys than a full rewrite would while saying the same.
// Search indexes follow through the schema's triggers. Before a row is written, the base's
// copy keeps only the library's own schema objects (its other indexes, triggers and views are
// dropped), so nothing the base carries runs and none of it reaches the merged document; a
// base whose tables the open path refuses gives nullopt.
//
// The base keeps everything else: document row, dictionary, editor states, charter, issues,
// layers, blocks, files, history tables and every other element.
//
// Inputs and outputs are document database images: plain SQLite bytes or one gzip member
// of them (read by the first two bytes, 1F 8B). Both inputs must be at the current schema
// version (user_version kCurrentSchemaVersion, application_id kApplicationId) in rollback
// journal form; otherwise, and for a gzip input that does not decode in one piece, the calls
// return nullopt and the caller merges the documents the full way (whose reading reports any
// damage in its own words).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jex/error.h"
#include "jex/model/value.h"

namespace jex::rows {

struct ElementRowMerge {
  // nullopt: every element of the patch, and only when the patch holds nothing but elements
  // (plus what the merge never takes from it: document row, dictionary, editor states,
  // charter, history tables and the editor state's fills and strokes); a patch with rows of
  // any other record (layers, groups, regions, blocks, issues, files, an unknown table)
  // gives nullopt. Set: exactly these ids, in this order, whatever else the patch holds; an
  // id the patch does not have is skipped.
  std::optional<std::vector<std::string>> element_ids;
  // The result as one gzip member (the document codec's fixed header, level 6), else plain.
  bool gzip = true;
  // The merged document is read whole (check_document) before it is returned; its failure
  // is the merge's error, in the reader's words.
  bool check = true;
  // With `check`: the caller has read the base whole (check_image) and keeps the merge only
  // when that read succeeded, so the patch is read whole in place of the merged document (a
  // merged document of rows that read in their own documents reads too).
  bool base_checked = false;
  // With `check`, in place of both: the merged document is checked as a change by SQL is
  // (check_changed_document on a record of the merge's writes), reading the schema's checks
  // and only the elements the merge wrote; damage the base holds elsewhere is not looked for.
  bool check_changed = false;
};

// Whether `data` is a document image for this merge (as below) that reads whole
// (check_document): true; false when it is not for this merge; the check's errors otherwise.
// Threads may check images while other threads merge.
Result<bool> check_image(std::span<const std::uint8_t> data);

// The base with the patch's element rows merged in as described above; nullopt when the
// inputs are not for this merge. SQLite failures come back as errors of the Sqlite kind, a
// failed check with check_document's errors, a failed compression as an Io error.
Result<std::optional<Bytes>> merge_element_rows(std::span<const std::uint8_t> base,
                                                std::span<const std::uint8_t> patch,
                                                const ElementRowMerge& how = {});

// merge_element_rows from the document file `base` to the document file `output`, holding
// neither document whole in memory: the base is copied (plain) or expanded (a gzip file of one
// member and nothing after it, which decodes with a matching checksum and length) into a
// working file in the temporary folder by the door's private copy (WorkingCopyOptions::
// Purpose::Copy, jex/document.h), the merge and its checks run there, and the merged
// database is written to `output` as write_back_working_file writes a working file (one gzip
// member of the fixed header, through a temporary sibling that replaces `output`; the bytes
// are the write-back's for that database, `how.gzip` is not read). The merged database is the
// in-memory merge's for the same bytes, and the inputs are refused alike (false, `output`
// untouched), but for the size of the base, which has no limit here. Errors: the in-memory
// merge's, Io for reading the base and for the working file, write_back_working_file's.
Result<bool> merge_element_rows_into_file(const std::filesystem::path& base,
                                          std::span<const std::uint8_t> patch,
                                          const std::filesystem::path& output,
                                          const ElementRowMerge& how = {});

// The ids of the elements whose rows differ between `before` and `after` (present in
// `after`; in its reading order: z index, then position), or nullopt when anything but
// element rows differs (or the inputs are not for this merge, as above). Rows are compared
// exactly, database keys included: a superset of the elements that changed in substance.
// Between images of one page size, a table whose pages differ only in leaves (and their
// overflow pages) has only the rows on leaf pages whose number or bytes differ compared (a
// leaf page equal in both holds equal rows); a table whose interior pages differ has all its
// rows compared. This needs SQLite's dbstat table, whose absence is an Sqlite error.
Result<std::optional<std::vector<std::string>>> changed_element_ids(
    std::span<const std::uint8_t> before, std::span<const std::uint8_t> after);

}  // namespace jex::rows
