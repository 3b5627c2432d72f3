// Shared by the writer tests: a fresh current-schema document database in the scratch
// folder, small query helpers, and model builders for elements of every kind.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jex/document.h"
#include "jex/model/document.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"

namespace jex::testing {

inline constexpr std::uint64_t kChunkSize = 8388608;

// The database of a fresh export session, as serialize_jex hands it to the writer.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = create_export_session();
    ASSERT_TRUE(session.has_value()) << session.error().text();
    export_.emplace(std::move(*session));
    db_ = export_->connection();
  }
  void TearDown() override {
    read_.reset();
    export_.reset();
  }

  // Opens what was written the way parse_jex does (the door's read, on a copy of the file);
  // later queries run on that copy.
  void reopen() {
    auto session = open_for_read(export_->working_path());
    ASSERT_TRUE(session.has_value()) << session.error().text();
    read_.emplace(std::move(*session));
    db_ = read_->connection();
  }

  // Writes `doc` and fails the test on an error.
  void write_ok(const ExportedDataState& doc) {
    auto written = write_document(db_, doc, kChunkSize);
    ASSERT_TRUE(written.has_value()) << written.error().text();
  }
  // Writes `doc`, expecting failure; returns the error text.
  std::string write_error(const ExportedDataState& doc) {
    auto written = write_document(db_, doc, kChunkSize);
    EXPECT_FALSE(written.has_value());
    return written ? std::string() : written.error().text();
  }

  // The rows of `sql`, columns separated by "|", rows by ";"; NULL as "NULL", BLOBs as
  // "x'<hex>'" so that their bytes can be compared.
  std::string rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return "<error>";
    }
    std::string out;
    bool first_row = true;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!first_row) out += ";";
      first_row = false;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) out += "|";
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            out += "NULL";
            break;
          case SQLITE_BLOB: {
            static const char* hex = "0123456789abcdef";
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
            const int n = sqlite3_column_bytes(stmt, i);
            out += "x'";
            for (int k = 0; k < n; ++k) {
              out += hex[p[k] >> 4];
              out += hex[p[k] & 15];
            }
            out += "'";
            break;
          }
          default:
            out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        }
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Records every insert into the given tables (owner type and id, in statement order) in a
  // temporary table, for tests of the order in which rows are written.
  void log_inserts_into(const std::vector<std::string>& tables) {
    std::string sql = "CREATE TEMP TABLE insert_log (entry TEXT);";
    for (const std::string& t : tables) {
      sql += "CREATE TEMP TRIGGER log_" + t + " AFTER INSERT ON main." + t +
             " BEGIN INSERT INTO insert_log VALUES ('" + t +
             " ' || NEW.owner_type || '/' || NEW.owner_id); END;";
    }
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  std::string insert_log() { return rows("SELECT entry FROM temp.insert_log ORDER BY rowid"); }

  std::int64_t count(const std::string& table) {
    return std::stoll(rows("SELECT COUNT(*) FROM " + table));
  }
  // Every table with at least one row, as "name=count" in name order.
  std::string non_empty_tables() {
    std::string out;
    for (const std::string& t : user_tables()) {
      const auto n = count("\"" + t + "\"");
      if (n == 0) continue;
      if (!out.empty()) out += " ";
      out += t + "=" + std::to_string(n);
    }
    return out;
  }
  std::vector<std::string> user_tables() {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'search_%' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
  }

  std::optional<JexSession> export_;
  std::optional<WorkingCopy> read_;
  sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Model builders

inline ExportedDataState minimal_document() {
  ExportedDataState doc;
  doc.id = "doc-1";
  doc.version = "4.0.2";
  doc.source = "tests";
  doc.type = "jex";
  return doc;
}

inline JexElementBase element_base_with_id(std::string id) {
  JexElementBase b;
  b.id = std::move(id);
  b.is_visible = true;
  b.version = 1;
  b.styles.opacity = 1.0;
  return b;
}

inline JexStackBase stack_base(std::string label) {
  JexStackBase s;
  s.label = std::move(label);
  s.is_visible = true;
  s.opacity = 1.0;
  return s;
}

inline ElementContentBase solid(std::string src) {
  ElementContentBase c;
  c.src = std::move(src);
  c.visible = true;
  c.opacity = 1.0;
  return c;
}

inline ElementBackground fill(std::string src) {
  return ElementBackground{solid(std::move(src))};
}

inline ElementStroke stroke(std::string src) {
  ElementStroke s;
  s.content = solid(std::move(src));
  s.width = 1.0;
  return s;
}

// A record of type T with every member at its default and then the members `set` names:
// named members instead of positional aggregates.
template <class T, class F>
T make(F&& set) {
  T v{};
  set(v);
  return v;
}

// An element of kind T with `base` (or `stack`) set and every other member at its default;
// tests then set the members they need by name.
template <class T>
T element(JexElementBase base) {
  T e{};
  if constexpr (requires { e.linear; }) {
    e.linear.base = std::move(base);
  } else if constexpr (requires { e.stack; }) {
    e.stack.base = std::move(base);
  } else {
    e.base = std::move(base);
  }
  return e;
}
template <class T>
T element(JexStackElementBase stack) {
  T e{};
  e.stack = std::move(stack);
  return e;
}

// One element of the kind at `index` of JexElementEnum, with id "<tag>-1".
inline JexElementEnum element_of_kind(std::size_t index) {
  std::string id = std::string(kElementTags[index]) + "-1";
  JexElementBase base = element_base_with_id(id);
  switch (index) {
    case 0:
      return JexRectangleElement{base};
    case 1:
      return JexPolygonElement{base, 6};
    case 2:
      return JexEllipseElement{base, 1.0f, 0.0, 6.283185307, false};
    case 3:
      return JexEmbeddableElement{base};
    case 4:
      return JexPdfElement{base, std::string("file-pdf"), DocumentGridConfig{1, 0, 0, false, 1}};
    case 5:
      return JexTableElement{base, {}, std::nullopt, DocumentGridConfig{2, 4, 4, true, 1}};
    case 6: {
      auto e = element<JexImageElement>(base);
      e.scale_flip = {1.0, 1.0};
      return e;
    }
    case 7: {
      auto e = element<JexTextElement>(base);
      e.text = "hello";
      e.style.font_family = "Roboto Mono";
      e.style.line_height = 1.2f;
      return e;
    }
    case 8: {
      JexLinearElement e;
      e.linear.base = base;
      e.linear.points = {JexPoint{0, 0, std::nullopt}, JexPoint{10, 0, bezier_mirroring::kAngle}};
      e.linear.lines = {JexLine{{0, std::nullopt}, {1, GeometricPoint{3, 4}}}};
      return e;
    }
    case 9: {
      JexArrowElement e;
      e.linear.base = base;
      e.linear.points = {JexPoint{0, 0, std::nullopt}, JexPoint{5, 5, std::nullopt}};
      e.elbowed = true;
      return e;
    }
    case 10: {
      auto e = element<JexFreeDrawElement>(base);
      e.points = {JexPoint{1, 1, std::nullopt}, JexPoint{2, 2, std::nullopt},
                  JexPoint{3, 3, std::nullopt}};
      e.easing = "easeOutSine";
      e.pressures = {0.5f, 1.0f};
      return e;
    }
    case 11:
      return JexFrameElement{JexStackElementBase{base, stack_base("frame"), false, true}};
    case 12: {
      auto e = element<JexPlotElement>(JexStackElementBase{base, stack_base("plot"), true, true});
      e.layout.margins = Margins{10, 20, 30, 40};
      return e;
    }
    case 13: {
      auto e = element<JexDocElement>(base);
      e.text = "# title";
      e.grid_config = DocumentGridConfig{1, 0, 0, false, 1};
      e.referenced_file_ids = {"a", "b"};
      return e;
    }
    default: {
      auto e = element<JexModelElement>(base);
      e.model_type = "PYTHON";
      e.file_ids = {"step-1"};
      e.viewer_state = Viewer3DState{};
      return e;
    }
  }
}
}  // namespace jex::testing
