// The elements: one base row per element with its fills, strokes, bound elements and
// memberships, then the kind's own rows, all through the declarations of tables/. This file
// holds the walk over the document's elements and the kinds with a single satellite row
// (polygon, ellipse, text, image, embeddable); lines, arrows and freehand drawings are in
// linear_tables.cpp, the container, document and model kinds in container_tables.cpp.
#include "tables/element_tables.h"

#include <variant>

#include "storage/writer/writer_steps.h"
#include "tables/owner_types.h"

namespace jex::writer {

namespace {

Status write_memberships(Context& ctx, const tables::Table<std::string>& table,
                         const std::string& element_id, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    JEX_TRY(insert(ctx, table, ids[i], {element_id, i}));
  }
  return {};
}

// The kind's own rows, after the base row.
struct KindWriter {
  Context& ctx;
  Status operator()(const JexRectangleElement&) const { return {}; }
  Status operator()(const JexPolygonElement& e) const { return insert(ctx, tables::polygons(), e); }
  Status operator()(const JexEllipseElement& e) const { return insert(ctx, tables::ellipses(), e); }
  Status operator()(const JexEmbeddableElement& e) const {
    return insert(ctx, tables::embeddables(), e);
  }
  Status operator()(const JexPdfElement& e) const { return write_pdf_element(ctx, e); }
  Status operator()(const JexTableElement& e) const { return write_table_element(ctx, e); }
  Status operator()(const JexImageElement& e) const { return insert(ctx, tables::images(), e); }
  Status operator()(const JexTextElement& e) const { return insert(ctx, tables::texts(), e); }
  Status operator()(const JexLinearElement& e) const {
    return write_linear_element(ctx, e.linear, e.wipeout_below, false);
  }
  Status operator()(const JexArrowElement& e) const {
    return write_linear_element(ctx, e.linear, false, e.elbowed);
  }
  Status operator()(const JexFreeDrawElement& e) const { return write_freedraw_element(ctx, e); }
  Status operator()(const JexFrameElement& e) const { return write_frame_element(ctx, e); }
  Status operator()(const JexPlotElement& e) const { return write_plot_element(ctx, e); }
  Status operator()(const JexDocElement& e) const { return write_doc_element(ctx, e); }
  Status operator()(const JexModelElement& e) const { return write_model_element(ctx, e); }
};

}  // namespace

Status write_element_base(Context& ctx, std::string_view kind, const JexElementBase& b) {
  const JexElementStylesBase& st = b.styles;
  JEX_TRY(insert(ctx, tables::elements(), b, {kind}));
  for (std::size_t i = 0; i < st.background.size(); ++i) {
    JEX_TRY(write_background(ctx, tables::owner::kElement, b.id, static_cast<std::int64_t>(i),
                             st.background[i]));
  }
  for (std::size_t i = 0; i < st.stroke.size(); ++i) {
    JEX_TRY(write_stroke(ctx, tables::owner::kElement, b.id, static_cast<std::int64_t>(i),
                         st.stroke[i]));
  }
  if (b.bound_elements) {
    for (std::size_t i = 0; i < b.bound_elements->size(); ++i) {
      JEX_TRY(insert(ctx, tables::bound_elements(), (*b.bound_elements)[i], {b.id, i}));
    }
  }
  JEX_TRY(write_memberships(ctx, tables::group_memberships(), b.id, b.group_ids));
  JEX_TRY(write_memberships(ctx, tables::block_memberships(), b.id, b.block_ids));
  return write_memberships(ctx, tables::region_memberships(), b.id, b.region_ids);
}

Status write_elements(Context& ctx, const std::vector<JexElementEnum>& elements) {
  for (const JexElementEnum& element : elements) {
    JEX_TRY(write_element_base(ctx, element_tag(element), element_base(element)));
    JEX_TRY(std::visit(KindWriter{ctx}, element));
  }
  return {};
}

}  // namespace jex::writer
