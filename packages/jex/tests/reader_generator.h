// Seeded generators of whole documents for the reader's round-trip and damage tests: every
// element kind, styles, charter, issues, blocks, containers, editor states, a consistent
// version graph and external files, in the forms the reader gives back.
#pragma once

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "jex/model/document.h"

namespace jex::generated {

// Values drawn from a seeded generator; numbers are chosen exactly representable so that
// 32-bit fields and REAL columns give them back unchanged.
class Gen {
 public:
  // The engine's state is the only source of variation, so a draw added, removed or moved changes
  // what a given seed yields from there on. Values inside braces are drawn left to right, which
  // makes the order of fields in the initializers below part of that sequence.
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  bool coin() { return int_in(0, 1) == 1; }
  int int_in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // The range is -2^50 to 2^50, both ends included. That exceeds 32 bits, so a narrowed field
  // would show, yet stays below 2^53, where a double stops holding every integer exactly.
  std::int64_t i64() {
    return std::uniform_int_distribution<std::int64_t>(-(std::int64_t{1} << 50),
                                                       std::int64_t{1} << 50)(rng_);
  }
  // Multiples of an eighth from -500 to 500: a draw of 3 gives 0.375. Such values have an exact
  // binary form, so tests can compare them with ==.
  double real() { return int_in(-4000, 4000) / 8.0; }
  // Multiples of a sixteenth from -50 to 50, exact in a float and unchanged when widened to a
  // double and back.
  float f32() { return static_cast<float>(int_in(-800, 800)) / 16.0f; }
  // Joins zero to six parts, so the empty string is a regular result. The parts include a newline
  // and UTF-8 characters of two, three and four bytes. The index bound 9 has to follow the array's
  // ten entries.
  std::string text() {
    static const char* const parts[] = {"a", "B", "z", " ", "é", "漢", "😀", "-", "0", "\n"};
    std::string s;
    for (int n = int_in(0, 6); n > 0; --n) s += parts[int_in(0, 9)];
    return s;
  }
  // One counter serves every prefix, so no number comes twice from the same Gen: id("el") and then
  // id("grp") on a new one give "el0" and "grp1". An id drawn for a reference is therefore new as
  // well and matches no row generated elsewhere, unless the code copies an existing id.
  std::string id(std::string_view prefix) { return fmt::format("{}{}", prefix, next_++); }
  // The argument is drawn before the coin, so a dropped value still uses up its draws, and a
  // dropped id leaves a gap in the numbering.
  template <class T>
  std::optional<T> maybe(T v) {
    return coin() ? std::optional<T>(std::move(v)) : std::nullopt;
  }
  // Unlike maybe, this tosses the coin first and draws the number only when it is kept. Both
  // bounds are included.
  std::optional<std::int32_t> code(int lo, int hi) {
    return coin() ? std::optional<std::int32_t>(int_in(lo, hi)) : std::nullopt;
  }
  // max is included and the vector may be empty, so an optional around it can be present without
  // holding a number.
  std::vector<double> reals(int max) {
    std::vector<double> v(static_cast<std::size_t>(int_in(0, max)));
    for (auto& x : v) x = real();
    return v;
  }
  Bytes bytes(int max) {
    Bytes b(static_cast<std::size_t>(int_in(0, max)));
    for (auto& x : b) x = static_cast<std::uint8_t>(int_in(0, 255));
    return b;
  }
  // The doubled braces are fmt's escapes for literal ones: a draw of 42 gives {"k":42}.
  std::string json() { return fmt::format("{{\"k\":{}}}", int_in(0, 99)); }

 private:
  std::mt19937 rng_;
  int next_ = 0;
};

inline JexPoint point(Gen& g) {
  return JexPoint{g.real(), g.real(), g.code(10, 12)};
}

// Each optional part has a coin of its own, so a style may have tiling, hatch and filter together
// or none of them.
inline ElementContentBase content(Gen& g) {
  ElementContentBase c;
  // Gives 12 or a number from 14 to 18; 13 is never drawn.
  if (g.coin()) c.preference = g.coin() ? 12 : g.int_in(14, 18);
  c.src = g.text();
  c.visible = g.coin();
  c.opacity = g.real();
  if (g.coin())
    c.tiling = TilingProperties{g.f32(), g.real(), g.maybe(g.real()), g.maybe(g.real()),
                                g.maybe(g.real())};
  if (g.coin()) {
    JexHatchStyle h{g.int_in(10, 12), g.text(), g.f32(),     g.real(),
                    point(g),         g.coin(), std::nullopt};
    // A custom pattern exists only inside a hatch. It may have a name and no lines, and a line's
    // last list may be empty too.
    if (g.coin()) {
      CustomHatchPattern p{g.text(), g.maybe(g.text()), {}};
      for (int n = g.int_in(0, 2); n > 0; --n)
        p.lines.push_back(HatchPatternLine{g.real(), point(g), {g.real(), g.real()}, g.reals(3)});
      h.custom_pattern = std::move(p);
    }
    c.hatch = std::move(h);
  }
  if (g.coin()) c.image_filter = JexImageFilter{g.f32(), g.f32()};
  return c;
}

inline ElementBackground background(Gen& g) {
  return ElementBackground{content(g)};
}

// Draws the content first, then the stroke's own fields; the elements, path overrides, layers and
// local state below share it.
inline ElementStroke stroke(Gen& g) {
  ElementStroke s;
  s.content = content(g);
  s.width = g.real();
  s.style = StrokeStyle{g.code(10, 13),    g.code(10, 12), g.code(10, 12),   g.maybe(g.reals(3)),
                        g.maybe(g.text()), g.code(10, 12), g.maybe(g.real())};
  s.placement = g.code(10, 12);
  if (g.coin()) {
    StrokeSides sides{g.code(10, 15), g.maybe(g.reals(4))};
    // Sides that are present carry a preference or a values list. If both coins drop theirs, the
    // preference becomes 15; a present but empty list counts as values, because the test looks at
    // the optional and not at its size.
    if (!sides.preference && !sides.values) sides.preference = 15;
    s.stroke_sides = std::move(sides);
  }
  return s;
}

inline Viewer3DState viewer(Gen& g) {
  Viewer3DState v;
  v.camera = Viewer3DCamera{g.text(),
                            g.coin(),
                            g.text(),
                            {g.real(), g.real(), g.real()},
                            {g.real(), g.real(), g.real(), g.real()},
                            {g.real(), g.real(), g.real()},
                            g.real(),
                            g.f32(),
                            g.f32(),
                            g.f32(),
                            g.coin()};
  v.display.wireframe = g.coin();
  v.display.black_edges = g.coin();
  // The grid field holds either a single flag or one flag per plane, and the coin picks the form
  // so that both get written and read back.
  if (g.coin()) {
    v.display.grid = g.coin();
  } else {
    v.display.grid = Viewer3DGridPlanes{g.coin(), g.coin(), g.coin()};
  }
  v.display.axes_at_origin = g.coin();
  v.material =
      Viewer3DMaterial{g.f32(), g.f32(), g.f32(), static_cast<std::uint32_t>(g.int_in(0, 0xFFFFFF)),
                       g.f32(), g.f32()};
  // Going through pointers fills the three planes in place with the same draws, each with its own
  // coin for the optional normal.
  for (Viewer3DClipPlane* p : {&v.clipping.x, &v.clipping.y, &v.clipping.z}) {
    p->enabled = g.coin();
    p->value = g.real();
    if (g.coin()) p->normal = std::array<double, 3>{g.real(), g.real(), g.real()};
  }
  v.clipping.show_planes = g.coin();
  v.explode = Viewer3DExplode{g.coin(), g.real()};
  v.zebra = Viewer3DZebra{g.coin(), g.int_in(-5, 50), g.real(), g.text(), g.f32(), g.text()};
  return v;
}

// Returns zero to max ids. They differ from each other because Gen's counter never repeats a
// number, so no check for duplicates is needed.
inline std::vector<std::string> distinct_ids(Gen& g, std::string_view prefix, int max) {
  std::vector<std::string> ids;
  for (int n = g.int_in(0, max); n > 0; --n) ids.push_back(g.id(prefix));
  return ids;
}

// Draws the fields common to every element kind. The z index alone comes from the caller, which
// uses it to fix the order of the elements.
inline JexElementBase element_base(Gen& g, float z) {
  JexElementBase e;
  e.id = g.id("el");
  e.styles.roundness = g.real();
  if (g.coin()) e.styles.blending = g.int_in(11, 17);
  for (int n = g.int_in(0, 2); n > 0; --n) e.styles.background.push_back(background(g));
  for (int n = g.int_in(0, 2); n > 0; --n) e.styles.stroke.push_back(stroke(g));
  e.styles.opacity = g.real();
  e.x = g.real();
  e.y = g.real();
  e.width = g.real();
  e.height = g.real();
  e.angle = g.real();
  e.label = g.text();
  e.description = g.maybe(g.text());
  e.is_visible = g.coin();
  e.seed = g.int_in(-100000, 100000);
  e.version = g.int_in(0, 50);
  e.version_nonce = g.int_in(-5, 5);
  e.updated = g.i64();
  e.index = g.maybe(g.text());
  e.is_plot = g.coin();
  e.is_deleted = g.coin();
  e.group_ids = distinct_ids(g, "grp", 2);
  e.block_ids = distinct_ids(g, "blk", 2);
  e.region_ids = distinct_ids(g, "reg", 2);
  // When present, the list has one or two entries, so a present but empty list never occurs here.
  if (g.coin()) {
    std::vector<BoundElement> bound;
    for (int n = g.int_in(1, 2); n > 0; --n) bound.push_back(BoundElement{g.id("b"), "arrow"});
    e.bound_elements = std::move(bound);
  }
  e.z_index = z;
  e.link = g.maybe(g.text());
  e.locked = g.coin();
  // JSON numbers too: their JSONB column's NUMERIC affinity stores them as numbers.
  if (g.coin()) e.custom_data = g.coin() ? g.json() : std::to_string(g.int_in(-9, 99));
  return e;
}

// The target id is new, so the binding refers to no element of the document.
inline JexPointBinding binding(Gen& g) {
  JexPointBinding b;
  b.element_id = g.id("target");
  b.focus = g.f32();
  b.gap = g.real();
  if (g.coin()) b.fixed_point = GeometricPoint{g.real(), g.real()};
  if (g.coin()) b.point = PointBindingPoint{g.int_in(0, 9), g.real()};
  if (g.coin()) b.head = JexHead{g.int_in(10, 24), g.maybe(g.id("blk")), g.real()};
  return b;
}

// Takes over a finished base and adds the parts that lines and arrows share. The counts of points,
// lines and overrides are drawn independently of each other.
inline JexLinearElementBase linear(Gen& g, JexElementBase base) {
  JexLinearElementBase l;
  l.base = std::move(base);
  for (int n = g.int_in(0, 3); n > 0; --n) l.points.push_back(point(g));
  for (int n = g.int_in(0, 2); n > 0; --n) {
    // Each call draws a new reference, so the two ends of a line differ freely. The index, 0 to 5,
    // ignores how many points were drawn, which is at most three.
    auto ref = [&] {
      return JexLineReference{g.int_in(0, 5), g.coin() ? std::optional<GeometricPoint>(
                                                             GeometricPoint{g.real(), g.real()})
                                                       : std::nullopt};
    };
    l.lines.push_back(JexLine{ref(), ref()});
  }
  for (int n = g.int_in(0, 2); n > 0; --n) {
    JexPath p;
    // Indices may repeat and are not matched to the lines drawn above; only their values and order
    // matter for a comparison.
    for (int k = g.int_in(0, 3); k > 0; --k) p.line_indices.push_back(g.int_in(0, 5));
    if (g.coin()) p.background = background(g);
    if (g.coin()) p.stroke = stroke(g);
    l.path_overrides.push_back(std::move(p));
  }
  if (g.coin()) l.last_committed_point = point(g);
  if (g.coin()) l.start_binding = binding(g);
  if (g.coin()) l.end_binding = binding(g);
  return l;
}

inline DocumentGridConfig grid(Gen& g) {
  return DocumentGridConfig{g.int_in(1, 4), g.real(), g.real(), g.coin(), g.real()};
}

inline JexStackBase stack_base(Gen& g) {
  return JexStackBase{g.text(), g.maybe(g.text()), g.coin(), g.coin(),
                      g.coin(), g.coin(),          g.real()};
}

// Maps kinds 0 to 13 to their cases and any other number to the model element, which document
// reaches as 14. The common base is drawn before the switch, and exactly one case moves it out. A
// new kind needs a case here and a larger modulus in document.
inline JexElementEnum element(Gen& g, int kind, float z) {
  JexElementBase base = element_base(g, z);
  switch (kind) {
    case 0:
      return JexRectangleElement{std::move(base)};
    case 1:
      return JexPolygonElement{std::move(base), g.int_in(3, 12)};
    case 2:
      return JexEllipseElement{std::move(base), g.f32(), g.real(), g.real(), g.coin()};
    case 3:
      return JexEmbeddableElement{std::move(base)};
    case 4:
      return JexPdfElement{std::move(base), g.maybe(g.id("file")), grid(g)};
    case 5:
      // The empty braces leave the table's second member at its default, so no content is
      // generated for it; the plot element below does the same.
      return JexTableElement{std::move(base), {}, g.maybe(g.id("file")), grid(g)};
    case 6: {
      // Crop and filter start absent, and a coin each then decides whether to fill them in.
      JexImageElement img{std::move(base),      g.maybe(g.id("file")), g.int_in(10, 12),
                          {g.real(), g.real()}, std::nullopt,          std::nullopt};
      if (g.coin())
        img.crop = ImageCrop{g.real(), g.real(), g.real(), g.real(), g.real(), g.real()};
      if (g.coin()) img.filter = JexImageFilter{g.f32(), g.f32()};
      return img;
    }
    case 7: {
      JexTextElement t;
      t.base = std::move(base);
      t.style = JexTextStyle{g.coin(),
                             g.text(),
                             g.text(),
                             g.int_in(10, 12),
                             g.int_in(10, 12),
                             g.f32(),
                             LineSpacing{g.real(), g.code(10, 12)},
                             g.real(),
                             g.real(),
                             g.f32(),
                             g.coin(),
                             g.coin()};
      t.text = g.text();
      t.auto_resize = g.coin();
      t.container_id = g.maybe(g.id("el"));
      t.original_text = g.text();
      return t;
    }
    case 8:
      return JexLinearElement{linear(g, std::move(base)), g.coin()};
    case 9:
      return JexArrowElement{linear(g, std::move(base)), g.coin()};
    case 10: {
      JexFreeDrawElement f;
      f.base = std::move(base);
      for (int n = g.int_in(0, 3); n > 0; --n) f.points.push_back(point(g));
      f.size = g.real();
      f.thinning = g.f32();
      f.smoothing = g.f32();
      f.streamline = g.f32();
      f.easing = g.text();
      if (g.coin()) f.start = JexFreeDrawEnds{g.coin(), g.f32(), g.text()};
      if (g.coin()) f.end = JexFreeDrawEnds{g.coin(), g.f32(), g.text()};
      // The number of pressures is drawn apart from the number of points, so the two lists can
      // differ in length.
      for (int n = g.int_in(0, 3); n > 0; --n) f.pressures.push_back(g.f32());
      f.simulate_pressure = g.coin();
      if (g.coin()) f.last_committed_point = point(g);
      f.svg_path = g.maybe(g.text());
      return f;
    }
    case 11:
      return JexFrameElement{
          JexStackElementBase{std::move(base), stack_base(g), g.coin(), g.coin()}};
    case 12:
      return JexPlotElement{JexStackElementBase{std::move(base), stack_base(g), g.coin(), g.coin()},
                            {},
                            PlotLayout{Margins{g.real(), g.real(), g.real(), g.real()}}};
    case 13: {
      JexDocElement d;
      d.base = std::move(base);
      d.text = g.text();
      d.grid_config = grid(g);
      d.file_id = g.maybe(g.id("file"));
      d.referenced_file_ids = distinct_ids(g, "ref", 2);
      return d;
    }
    default: {
      JexModelElement m;
      m.base = std::move(base);
      m.model_type = g.maybe(std::string("PYTHON"));
      m.code = g.maybe(g.text());
      // Zero bytes is a possible size, so a thumbnail can be absent, present and empty, or present
      // with up to six bytes.
      if (g.coin()) m.thumbnail = g.bytes(6);
      m.file_ids = distinct_ids(g, "mf", 2);
      if (g.coin()) m.viewer_state = viewer(g);
      return m;
    }
  }
}

// Picks one of the three anchor types with equal chance. The element ids are new, so an anchor
// names no element of the document.
inline JexIssueAnchor anchor(Gen& g) {
  switch (g.int_in(0, 2)) {
    case 0:
      return JexIssueAnchorCanvas{g.real(), g.real()};
    case 1:
      return JexIssueAnchorElement{g.id("el"), g.maybe(g.real()), g.maybe(g.real())};
    default: {
      JexIssueAnchorModel m;
      m.element_id = g.id("el");
      m.point = {g.real(), g.real(), g.real()};
      if (g.coin()) m.normal = std::array<double, 3>{g.real(), g.real(), g.real()};
      if (g.coin()) m.viewer_state = viewer(g);
      m.topology_id = g.maybe(g.text());
      return m;
    }
  }
}

// An empty vector always becomes nullopt, and another one is kept on a coin toss, so a list that
// is present has at least one entry. The coin is not tossed for an empty vector, because || stops
// at its first true operand.
template <class T>
inline std::optional<std::vector<T>> maybe_list(Gen& g, std::vector<T> v) {
  if (v.empty() || !g.coin()) return std::nullopt;
  return v;
}

inline JexCharter charter(Gen& g) {
  JexCharter c;
  c.title = g.text();
  c.description = g.maybe(g.text());
  c.objective = g.text();
  // The bounds of the draw have to stay within the enum's values, since the cast does not check
  // them; the same goes for the issue status.
  c.phase = static_cast<CharterPhase>(g.int_in(0, 3));
  c.closed_reason = g.maybe(g.text());
  for (int n = g.int_in(0, 2); n > 0; --n) {
    std::vector<std::string> criteria;
    // There is at least one criterion, so whether the list is present depends on the coin in
    // maybe_list alone.
    for (int k = g.int_in(1, 2); k > 0; --k) criteria.push_back(g.text());
    c.requirements.push_back(
        CharterRequirement{g.id("req"), g.text(), g.coin(), maybe_list(g, criteria)});
  }
  for (int n = g.int_in(0, 2); n > 0; --n)
    c.constraints.push_back(CharterConstraint{g.id("con"), g.text(), g.coin()});
  for (int n = g.int_in(0, 2); n > 0; --n)
    c.decisions.push_back(CharterDecision{g.id("dec"), g.coin(), g.text(), g.text(),
                                          maybe_list(g, distinct_ids(g, "iss", 2)), g.i64()});
  std::vector<CharterStakeholder> people;
  for (int n = g.int_in(0, 2); n > 0; --n)
    people.push_back(CharterStakeholder{ActorRef{g.id("actor"), g.maybe(g.text())}, g.text()});
  c.stakeholders = maybe_list(g, people);
  c.updated_at = g.i64();
  return c;
}

// The caller supplies local_id, which keeps it unique within a document; the other fields are
// drawn here.
inline JexIssue issue(Gen& g, std::int64_t local_id) {
  JexIssue i;
  i.id = g.id("issue");
  i.local_id = local_id;
  i.title = g.text();
  i.status = static_cast<IssueStatus>(g.int_in(0, 2));
  i.dismissed_reason = g.maybe(g.text());
  for (int n = g.int_in(0, 2); n > 0; --n) {
    IssueMessage m;
    m.id = g.id("msg");
    m.author = ActorRef{g.id("actor"), g.maybe(g.text())};
    m.content = g.text();
    // The id is newly drawn, so a reply points to no message of this issue.
    m.reply_to_id = g.maybe(g.id("msg"));
    if (g.coin()) {
      TextMap<std::vector<std::string>> reactions;
      for (int k = g.int_in(1, 2); k > 0; --k)
        reactions.set(g.id("emoji"), distinct_ids(g, "a", 2));
      // An emoji without actors has no rows to be read back from.
      TextMap<std::vector<std::string>> kept;
      for (const auto& [emoji, actors] : reactions)
        if (!actors.empty()) kept.set(emoji, actors);
      // With two emojis of which one has no actors, one entry is kept. If none has actors,
      // reactions stays unset instead of becoming an empty map.
      if (!kept.empty()) m.reactions = std::move(kept);
    }
    m.created_at = g.i64();
    m.edited_at = g.maybe(g.i64());
    m.deleted_at = g.maybe(g.i64());
    i.messages.push_back(std::move(m));
  }
  i.due_date = g.maybe(g.i64());
  if (g.coin()) i.anchor = anchor(g);
  i.author_id = g.id("actor");
  i.assignee_ids = maybe_list(g, distinct_ids(g, "actor", 2));
  i.follower_ids = maybe_list(g, distinct_ids(g, "actor", 2));
  i.created_at = g.i64();
  i.updated_at = g.i64();
  i.deleted_at = g.maybe(g.i64());
  return i;
}

inline JexBlockMetadata block_metadata(Gen& g) {
  JexBlockMetadata m;
  m.source = g.maybe(g.text());
  m.usage_count = g.int_in(0, 9);
  m.created_at = g.i64();
  m.updated_at = g.i64();
  // When present, the value is JSON text, either an object or a bare number such as 42.
  if (g.coin()) m.localization = g.coin() ? g.json() : std::to_string(g.int_in(0, 99));
  return m;
}

// A consistent history: one open chain, checkpoints and deltas on increasing version
// numbers, and the metadata that matches them.
inline VersionGraph version_graph(Gen& g) {
  VersionGraph vg;
  VersionChain chain;
  chain.id = g.id("chain");
  chain.schema_version = 2;
  chain.start_version = 0;
  if (g.coin())
    chain.migration = VersionMigration{1, 2, g.text(), g.maybe(g.text()), g.i64(), std::nullopt};
  // Checkpoints and deltas share this counter. With two checkpoints followed by two deltas and one
  // delta, the checkpoints get 0 and 3 and the deltas 1, 2 and 4, and number ends at 5, one past
  // the last version.
  std::int64_t number = 0;
  std::int64_t total = 0;
  for (int n = g.int_in(0, 2); n > 0; --n) {
    Checkpoint c;
    c.base = VersionBase{g.id("ck"), g.maybe(g.id("ck")), g.i64(), g.maybe(g.text()),
                         g.coin(),   g.maybe(g.text())};
    c.version_number = number++;
    c.schema_version = 2;
    c.is_schema_boundary = g.coin();
    c.data = g.bytes(8);
    c.size_bytes = static_cast<std::int64_t>(c.data.size());
    // Sums the sizes of checkpoint data and delta payloads, so that the metadata's total agrees
    // with the rows.
    total += c.size_bytes;
    vg.checkpoints.push_back(c);
    for (int k = g.int_in(0, 2); k > 0; --k) {
      Delta d;
      d.base = VersionBase{g.id("dl"), g.maybe(g.id("dl")), g.i64(), g.maybe(g.text()),
                           g.coin(),   g.maybe(g.text())};
      d.version_number = number++;
      d.schema_version = 2;
      // A delta belongs to the checkpoint of the current outer turn, which is also the nearest one
      // before it in version order.
      d.base_checkpoint_id = c.base.id;
      d.payload = g.bytes(8);
      d.size_bytes = static_cast<std::int64_t>(d.payload.size());
      total += d.size_bytes;
      vg.deltas.push_back(d);
    }
  }
  if (!vg.checkpoints.empty()) chain.root_checkpoint_id = vg.checkpoints.front().base.id;
  // push_back stores a copy, so the root checkpoint has to be set before this line. The chain is
  // added even when there are no versions, and then has no root.
  vg.chains.push_back(chain);
  vg.metadata = VersionGraphMetadata{0, 2, 1, total};
  // Each outer turn adds a checkpoint before its deltas, so a positive number means that
  // checkpoints is not empty and back() and front() below are valid. Without versions, the current
  // version stays 0 and the latest id stays unset.
  if (number > 0) {
    vg.metadata.current_version = number - 1;
    // The last delta may be older than the last checkpoint. After checkpoint 0, delta 1 and
    // checkpoint 2, number is 3 and the last delta's version 1 is not 2, so the latest version is
    // the checkpoint.
    bool last_is_delta = !vg.deltas.empty() && vg.deltas.back().version_number == number - 1;
    vg.latest_version_id = last_is_delta ? vg.deltas.back().base.id : vg.checkpoints.back().base.id;
    if (g.coin()) vg.user_checkpoint_version_id = vg.checkpoints.front().base.id;
  }
  return vg;
}

// Builds a whole document from one Gen, so ids are unique across its parts. Optional parts depend
// on coins and lists may be empty, which means that a test needs several seeds to meet every part.
inline ExportedDataState document(std::uint32_t seed) {
  Gen g(seed);
  ExportedDataState d;
  d.id = g.maybe(g.id("doc"));
  d.version = g.text();
  d.source = g.text();
  d.type = "jex";
  if (g.coin()) {
    TextMap<std::string> dict;
    for (int n = g.int_in(1, 3); n > 0; --n) dict.set(g.id("key"), g.text());
    d.dictionary = std::move(dict);
  }
  if (g.coin()) d.thumbnail = g.bytes(8);
  if (g.coin()) d.charter = charter(g);
  // n counts down, so three issues get the local ids 3, 2 and 1: distinct and never 0.
  for (int n = g.int_in(0, 3); n > 0; --n) d.issues.push_back(issue(g, n));
  const int elements = g.int_in(0, 16);
  // The kind advances by one per element, starting from the seed: seed 14 gives kind 14, then 0,
  // then 1, and fifteen elements cover every kind. The z index rises by one from -4.5, so sorting
  // by it keeps the order generated here.
  for (int n = 0; n < elements; ++n)
    d.elements.push_back(
        element(g, (static_cast<int>(seed) + n) % 15, static_cast<float>(n) - 4.5f));
  for (int n = g.int_in(0, 2); n > 0; --n) {
    JexBlock b{g.id("blk"),    g.text(),     g.maybe(g.text()),
               g.int_in(0, 9), std::nullopt, std::nullopt};
    // A block thumbnail is drawn only together with metadata, so a block without metadata has no
    // thumbnail either.
    if (g.coin()) {
      b.metadata = block_metadata(g);
      if (g.coin()) b.thumbnail = g.bytes(4);
    }
    d.blocks.push_back(std::move(b));
  }
  for (int n = g.int_in(0, 2); n > 0; --n) {
    // The block id is new and names none of the blocks above.
    JexBlockInstance inst{g.id("inst"), g.id("blk"), g.int_in(0, 9), std::nullopt, std::nullopt};
    if (g.coin()) {
      std::vector<StringValueEntry> overrides;
      for (int k = g.int_in(1, 2); k > 0; --k) overrides.push_back({g.id("ok"), g.text()});
      inst.element_overrides = std::move(overrides);
    }
    if (g.coin())
      inst.duplication_array =
          JexBlockDuplicationArray{g.int_in(0, 5), g.int_in(0, 5), g.real(), g.real()};
    d.block_instances.push_back(std::move(inst));
  }
  for (int n = g.int_in(0, 2); n > 0; --n) {
    JexBlockCollection c{g.id("col"), g.text(), {}, std::nullopt, std::nullopt};
    for (int k = g.int_in(0, 2); k > 0; --k) c.children.push_back({g.id("child"), g.coin()});
    if (g.coin()) c.metadata = block_metadata(g);
    d.block_collections.push_back(std::move(c));
  }
  for (int n = g.int_in(0, 2); n > 0; --n) d.groups.push_back(JexGroup{g.id("grp"), stack_base(g)});
  for (int n = g.int_in(0, 2); n > 0; --n)
    d.regions.push_back(JexRegion{g.id("reg"), stack_base(g), g.int_in(10, 13)});
  for (int n = g.int_in(0, 2); n > 0; --n) {
    JexLayer layer{g.id("lay"), stack_base(g), g.coin(), std::nullopt};
    // Overrides carry both a stroke and a background, or are absent as a whole.
    if (g.coin()) layer.overrides = JexLayerOverrides{stroke(g), background(g)};
    d.layers.push_back(std::move(layer));
  }
  if (g.coin()) {
    JexLocalState s;
    s.scroll_x = g.real();
    s.scroll_y = g.real();
    s.zoom = g.real();
    s.is_binding_enabled = g.coin();
    if (g.coin()) s.current_item_stroke = stroke(g);
    if (g.coin()) s.current_item_background = background(g);
    s.current_item_opacity = g.f32();
    s.current_item_font_family = g.text();
    s.current_item_font_size = g.real();
    s.current_item_text_align = g.int_in(10, 12);
    if (g.coin())
      s.current_item_start_line_head = JexHead{g.int_in(10, 24), g.maybe(g.id("blk")), g.real()};
    if (g.coin()) s.current_item_end_line_head = JexHead{g.int_in(10, 24), std::nullopt, g.real()};
    s.current_item_roundness = g.real();
    s.pen_mode = g.coin();
    s.grid_mode_enabled = g.coin();
    s.manual_save_mode = g.coin();
    s.decimal_places = g.int_in(0, 8);
    d.local_state = std::move(s);
  }
  if (g.coin()) d.global_state = JexGlobalState{g.text(), g.coin()};
  if (g.coin()) d.version_graph = version_graph(g);
  if (g.coin()) {
    TextMap<ExternalFile> files;
    for (int n = g.int_in(1, 2); n > 0; --n) {
      ExternalFile f;
      f.id = g.id("file");
      // Each file has at least one revision, so its active revision id is always set. The
      // assignment below repeats on every turn, which leaves the last revision active.
      for (int k = g.int_in(1, 2); k > 0; --k) {
        ExternalFileRevision r{
            g.id("rev"),       0,       g.maybe(g.text()), g.maybe(g.text()), "image/png",
            g.maybe(g.text()), g.i64(), g.maybe(g.i64()),  std::nullopt};
        f.active_revision_id = r.id;
        // The key is copied out first because the next line moves r. With r.id and std::move(r) in
        // the same call, the order of evaluation could leave the key empty; the file's key below
        // is copied for the same reason.
        std::string key = r.id;
        f.revisions.set(std::move(key), std::move(r));
      }
      f.updated = g.i64();
      f.version = g.maybe(g.int_in(0, 9));
      std::string key = f.id;
      files.set(std::move(key), std::move(f));
    }
    d.files = std::move(files);
  }
  return d;
}

}  // namespace jex::generated
