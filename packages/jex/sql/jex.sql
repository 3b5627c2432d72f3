-- JEX_ drawing document schema (application_id 0x4A45585F, the ASCII bytes "JEX_")
-- Apply in order: jex.sql → version_control.sql → search.sql
PRAGMA application_id = 1246058591;
PRAGMA user_version = 4000002;
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = NORMAL;

-- ============================================================================
-- ENUM REFERENCE (integer codes stored in columns)
-- ============================================================================
-- Codes are the integers the in-memory model uses. They start at 10 unless
-- noted; missing low codes are unused.
--
-- VERTICAL_ALIGN:          TOP=10, MIDDLE=11, BOTTOM=12
-- TEXT_ALIGN:              LEFT=10, CENTER=11, RIGHT=12
-- LINE_SPACING_TYPE:       AT_LEAST=10, EXACTLY=11, MULTIPLE=12
-- STROKE_PLACEMENT:        INSIDE=10, CENTER=11, OUTSIDE=12
-- STROKE_PREFERENCE:       SOLID=10, DASHED=11, DOTTED=12, CUSTOM=13
-- STROKE_SIDE_PREFERENCE:  TOP=10, BOTTOM=11, LEFT=12, RIGHT=13, CUSTOM=14, ALL=15
-- STROKE_CAP:              BUTT=10, ROUND=11, SQUARE=12
-- STROKE_JOIN:             MITER=10, ROUND=11, BEVEL=12
-- LINE_HEAD:               ARROW=10, BAR=11, CIRCLE=12, CIRCLE_OUTLINED=13,
--                          TRIANGLE=14, TRIANGLE_OUTLINED=15, DIAMOND=16,
--                          DIAMOND_OUTLINED=17, CROSS=18, OPEN_ARROW=19,
--                          REVERSED_ARROW=20, REVERSED_TRIANGLE=21,
--                          REVERSED_TRIANGLE_OUTLINED=22, CONE=23, HALF_CONE=24
-- BEZIER_MIRRORING:        NONE=10, ANGLE=11, ANGLE_LENGTH=12
-- BLENDING:                MULTIPLY=11, SCREEN=12, OVERLAY=13, DARKEN=14,
--                          LIGHTEN=15, DIFFERENCE=16, EXCLUSION=17
--                          (starts at 11; there is no code 10)
-- ELEMENT_CONTENT_PREF:    SOLID=12, FILL=14, FIT=15, TILE=16, STRETCH=17, HATCH=18
--                          (no codes 10, 11 or 13)
-- HATCH_STYLE:             NORMAL=10, OUTER=11, IGNORE=12
-- IMAGE_STATUS:            PENDING=10, SAVED=11, ERROR=12
-- BOOLEAN_OPERATION:       UNION=10, SUBTRACT=11, INTERSECT=12, EXCLUDE=13
-- ELEMENT_TYPE:            stored as text, not as a code: 'rectangle', 'ellipse',
--                          'polygon', 'table', 'text', 'line', 'arrow', 'freedraw',
--                          'image', 'frame', 'plot', 'doc', 'model', 'embeddable',
--                          'pdf'
--
-- Conventions: booleans are 0/1; times are integers in milliseconds since the
-- Unix epoch; absent optional values are NULL (a flattened record that is
-- absent is NULL in all of its columns); list positions are stored in
-- sort_order from 0; number lists in BLOB columns are packed little-endian
-- IEEE 754 doubles (4-byte floats for freehand pressures) without header.

-- ============================================================================
-- DOCUMENT STATE
-- ============================================================================

-- Project-wide settings shared by every user; at most one row.
CREATE TABLE jex_global_state (
    id                     INTEGER PRIMARY KEY CHECK (id = 1),
    view_background_color  TEXT    NOT NULL,
    lock_background_color  INTEGER NOT NULL DEFAULT 0 CHECK (lock_background_color IN (0, 1))
);

-- Editor state of the user who saved the document; at most one row. The
-- current-item stroke and background are rows of strokes/backgrounds with
-- owner ('local_state', '1').
CREATE TABLE jex_local_state (
    id                         INTEGER PRIMARY KEY CHECK (id = 1),
    scroll_x                   REAL    NOT NULL DEFAULT 0.0,
    scroll_y                   REAL    NOT NULL DEFAULT 0.0,
    zoom                       REAL    NOT NULL DEFAULT 1.0,
    is_binding_enabled         INTEGER NOT NULL DEFAULT 1,
    current_item_opacity       REAL    NOT NULL DEFAULT 1.0,
    current_item_font_family   TEXT    NOT NULL DEFAULT 'Roboto Mono',
    current_item_font_size     REAL    NOT NULL DEFAULT 20.0,
    current_item_text_align    INTEGER NOT NULL DEFAULT 10,  -- TEXT_ALIGN
    current_item_roundness     REAL    NOT NULL DEFAULT 0.0,
    start_head_type            INTEGER,                      -- LINE_HEAD
    start_head_block_id        TEXT,
    start_head_size            REAL,
    end_head_type              INTEGER,                      -- LINE_HEAD
    end_head_block_id          TEXT,
    end_head_size              REAL,
    pen_mode                   INTEGER NOT NULL DEFAULT 0,
    view_mode_enabled          INTEGER NOT NULL DEFAULT 0,
    objects_snap_mode_enabled  INTEGER NOT NULL DEFAULT 1,
    grid_mode_enabled          INTEGER NOT NULL DEFAULT 1,
    outline_mode_enabled       INTEGER NOT NULL DEFAULT 0,
    manual_save_mode           INTEGER NOT NULL DEFAULT 0,
    decimal_places             INTEGER NOT NULL DEFAULT 2
);

-- ============================================================================
-- DOCUMENT METADATA
-- ============================================================================

-- Root metadata of the document; the writer stores exactly one row.
CREATE TABLE jex_document (
    id         TEXT PRIMARY KEY,
    version    TEXT NOT NULL,
    source     TEXT NOT NULL,
    data_type  TEXT NOT NULL,
    thumbnail  BLOB
) WITHOUT ROWID;

-- Free string dictionary of the document.
CREATE TABLE document_dictionary (
    key    TEXT PRIMARY KEY,
    value  TEXT NOT NULL
) WITHOUT ROWID;

-- ============================================================================
-- CHARTER
-- ============================================================================

-- The project charter; at most one row. Its title is also the drawing's name.
CREATE TABLE jex_charter (
    id             INTEGER PRIMARY KEY CHECK (id = 1),
    title          TEXT    NOT NULL DEFAULT '',
    description    TEXT,
    objective      TEXT    NOT NULL DEFAULT '',
    phase          TEXT    NOT NULL DEFAULT 'intent'
                   CHECK (phase IN ('intent', 'review', 'delivery', 'closed')),
    closed_reason  TEXT,
    updated_at     INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE jex_charter_requirements (
    id          TEXT    PRIMARY KEY,
    statement   TEXT    NOT NULL,
    must        INTEGER NOT NULL DEFAULT 1,
    sort_order  INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE TABLE jex_charter_requirement_acceptance_criteria (
    requirement_id  TEXT    NOT NULL REFERENCES jex_charter_requirements(id) ON DELETE CASCADE,
    sort_order      INTEGER NOT NULL DEFAULT 0,
    criterion       TEXT    NOT NULL,
    PRIMARY KEY (requirement_id, sort_order)
) WITHOUT ROWID;

CREATE TABLE jex_charter_constraints (
    id          TEXT    PRIMARY KEY,
    statement   TEXT    NOT NULL,
    hard        INTEGER NOT NULL DEFAULT 1,
    sort_order  INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE TABLE jex_charter_decisions (
    id          TEXT    PRIMARY KEY,
    accepted    INTEGER NOT NULL DEFAULT 1,
    decision    TEXT    NOT NULL,
    rationale   TEXT    NOT NULL,
    decided_at  INTEGER NOT NULL DEFAULT 0,
    sort_order  INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- Issue ids a decision refers to (no reference constraint on issue_id).
CREATE TABLE jex_charter_decision_issue_ids (
    decision_id  TEXT    NOT NULL REFERENCES jex_charter_decisions(id) ON DELETE CASCADE,
    issue_id     TEXT    NOT NULL,
    sort_order   INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (decision_id, sort_order)
) WITHOUT ROWID;

-- sort_order is the position in the stakeholder list and the row id.
CREATE TABLE jex_charter_stakeholders (
    sort_order        INTEGER PRIMARY KEY,
    actor_identifier  TEXT NOT NULL,
    actor_name        TEXT,
    role              TEXT NOT NULL
);

-- ============================================================================
-- ISSUES
-- ============================================================================

CREATE TABLE jex_issues (
    id                TEXT    PRIMARY KEY,
    local_id          INTEGER NOT NULL,
    title             TEXT    NOT NULL,
    status            TEXT    NOT NULL CHECK (status IN ('open', 'closed', 'dismissed')),
    dismissed_reason  TEXT,
    due_date          INTEGER,
    author_id         TEXT    NOT NULL,
    created_at        INTEGER NOT NULL,
    updated_at        INTEGER NOT NULL,
    deleted_at        INTEGER,
    sort_order        INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE UNIQUE INDEX idx_jex_issues_local_id ON jex_issues(local_id);
CREATE INDEX idx_jex_issues_status ON jex_issues(status);
CREATE INDEX idx_jex_issues_updated ON jex_issues(updated_at);

CREATE TABLE jex_issue_assignees (
    issue_id          TEXT    NOT NULL REFERENCES jex_issues(id) ON DELETE CASCADE,
    actor_identifier  TEXT    NOT NULL,
    sort_order        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (issue_id, actor_identifier)
) WITHOUT ROWID;

CREATE TABLE jex_issue_followers (
    issue_id          TEXT    NOT NULL REFERENCES jex_issues(id) ON DELETE CASCADE,
    actor_identifier  TEXT    NOT NULL,
    sort_order        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (issue_id, actor_identifier)
) WITHOUT ROWID;

-- reply_to_id names another message (no reference constraint).
CREATE TABLE jex_issue_messages (
    id                 TEXT    PRIMARY KEY,
    issue_id           TEXT    NOT NULL REFERENCES jex_issues(id) ON DELETE CASCADE,
    author_identifier  TEXT    NOT NULL,
    author_name        TEXT,
    content            TEXT    NOT NULL,
    reply_to_id        TEXT,
    created_at         INTEGER NOT NULL,
    edited_at          INTEGER,
    deleted_at         INTEGER,
    sort_order         INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE INDEX idx_jex_issue_messages_issue ON jex_issue_messages(issue_id, sort_order);

-- sort_order is the position in that emoji's actor list.
CREATE TABLE jex_issue_message_reactions (
    message_id        TEXT    NOT NULL REFERENCES jex_issue_messages(id) ON DELETE CASCADE,
    emoji             TEXT    NOT NULL,
    actor_identifier  TEXT    NOT NULL,
    sort_order        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (message_id, emoji, actor_identifier)
) WITHOUT ROWID;

-- At most one anchor per issue; columns an anchor type does not use stay NULL.
--   canvas:  canvas_x, canvas_y
--   element: element_id, anchor_x, anchor_y
--   model:   element_id, model_point_*, model_normal_*, topology_id
-- A model anchor's viewer state is a model_viewer_state row with owner
-- ('issue_anchor', issue_id).
CREATE TABLE jex_issue_anchors (
    issue_id        TEXT PRIMARY KEY REFERENCES jex_issues(id) ON DELETE CASCADE,
    anchor_type     TEXT NOT NULL CHECK (anchor_type IN ('canvas', 'element', 'model')),
    canvas_x        REAL,
    canvas_y        REAL,
    element_id      TEXT,
    anchor_x        REAL,
    anchor_y        REAL,
    model_point_x   REAL,
    model_point_y   REAL,
    model_point_z   REAL,
    model_normal_x  REAL,
    model_normal_y  REAL,
    model_normal_z  REAL,
    topology_id     TEXT
) WITHOUT ROWID;

-- ============================================================================
-- STACK PROPERTIES, LAYERS, GROUPS, REGIONS
-- ============================================================================
-- Class-table inheritance: a layer, group or region row has the id of its
-- stack_properties row; deleting that row removes the container.

CREATE TABLE stack_properties (
    id            TEXT    PRIMARY KEY,
    label         TEXT    NOT NULL DEFAULT '',
    description   TEXT,
    is_collapsed  INTEGER NOT NULL DEFAULT 0,
    is_plot       INTEGER NOT NULL DEFAULT 0,
    is_visible    INTEGER NOT NULL DEFAULT 1,
    locked        INTEGER NOT NULL DEFAULT 0,
    opacity       REAL    NOT NULL DEFAULT 1.0
) WITHOUT ROWID;

CREATE INDEX idx_stack_properties_label ON stack_properties(label);

-- A layer's override fill and stroke are style rows with owner ('layer', id).
CREATE TABLE layers (
    id        TEXT    PRIMARY KEY REFERENCES stack_properties(id) ON DELETE CASCADE,
    readonly  INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE TABLE groups (
    id  TEXT PRIMARY KEY REFERENCES stack_properties(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE regions (
    id                 TEXT    PRIMARY KEY REFERENCES stack_properties(id) ON DELETE CASCADE,
    boolean_operation  INTEGER NOT NULL  -- BOOLEAN_OPERATION
) WITHOUT ROWID;

-- ============================================================================
-- BLOCKS
-- ============================================================================

-- Metadata of a block (owner_type 'block', owner_id = blocks.id) or of a
-- block collection (owner_type 'collection', owner_id = block_collections.id).
-- localization: JSON object keyed by BCP 47 language tags.
CREATE TABLE block_metadata (
    owner_type    TEXT    NOT NULL,
    owner_id      TEXT    NOT NULL,
    source        TEXT,
    usage_count   INTEGER NOT NULL DEFAULT 0,
    created_at    INTEGER NOT NULL,
    updated_at    INTEGER NOT NULL,
    localization  JSONB,
    thumbnail     BLOB,
    PRIMARY KEY (owner_type, owner_id)
) WITHOUT ROWID;

-- An ordinary rowid table: search_blocks follows its rowid.
CREATE TABLE blocks (
    id           TEXT    PRIMARY KEY,
    label        TEXT    NOT NULL DEFAULT '',
    description  TEXT,
    version      INTEGER NOT NULL DEFAULT 1
);

CREATE INDEX idx_blocks_label ON blocks(label);

-- Placed instances; the four dup_* columns all NULL means no duplication array.
CREATE TABLE block_instances (
    id               TEXT    PRIMARY KEY,
    block_id         TEXT    NOT NULL REFERENCES blocks(id),
    version          INTEGER NOT NULL DEFAULT 1,
    dup_rows         INTEGER,
    dup_cols         INTEGER,
    dup_row_spacing  REAL,
    dup_col_spacing  REAL
) WITHOUT ROWID;

CREATE INDEX idx_block_instances_block ON block_instances(block_id);

CREATE TABLE block_instance_overrides (
    instance_id  TEXT NOT NULL REFERENCES block_instances(id) ON DELETE CASCADE,
    key          TEXT NOT NULL,
    value        TEXT NOT NULL,
    PRIMARY KEY (instance_id, key)
) WITHOUT ROWID;

CREATE TABLE block_collections (
    id     TEXT PRIMARY KEY,
    label  TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;

CREATE INDEX idx_block_collections_label ON block_collections(label);

-- child_id names a block, or a nested collection when is_collection = 1.
CREATE TABLE block_collection_entries (
    collection_id  TEXT    NOT NULL REFERENCES block_collections(id),
    child_id       TEXT    NOT NULL,
    is_collection  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (collection_id, child_id)
) WITHOUT ROWID;

CREATE INDEX idx_block_collection_entries_child ON block_collection_entries(child_id);

-- ============================================================================
-- BACKGROUNDS, STROKES, HATCH LINES
-- ============================================================================
-- Polymorphic owner (owner_type, owner_id):
--   'element'       elements.id             any number, sort_order = list position
--   'path_override' linear_path_overrides.id as decimal text, at most one
--   'layer'         layers.id               at most one
--   'local_state'   '1'                     at most one
-- Owner ids are not checked and deleting an owner leaves its style rows.

CREATE TABLE backgrounds (
    id                           INTEGER PRIMARY KEY AUTOINCREMENT,
    owner_type                   TEXT    NOT NULL,
    owner_id                     TEXT    NOT NULL,
    sort_order                   INTEGER NOT NULL DEFAULT 0,
    preference                   INTEGER,                     -- ELEMENT_CONTENT_PREF
    src                          TEXT    NOT NULL DEFAULT '', -- colour, gradient, image, file id, URL or '@el/<id>'
    visible                      INTEGER NOT NULL DEFAULT 1,
    opacity                      REAL    NOT NULL DEFAULT 1.0,
    tiling_size_in_percent       REAL,
    tiling_angle                 REAL,
    tiling_spacing               REAL,
    tiling_offset_x              REAL,
    tiling_offset_y              REAL,
    hatch_style                  INTEGER,                     -- HATCH_STYLE; NULL = no hatch
    hatch_pattern_name           TEXT,
    hatch_pattern_scale          REAL,
    hatch_pattern_angle          REAL,
    hatch_pattern_origin_x       REAL,
    hatch_pattern_origin_y       REAL,
    hatch_pattern_origin_mirror  INTEGER,                     -- BEZIER_MIRRORING
    hatch_pattern_double         INTEGER,
    hatch_custom_pattern_name    TEXT,                        -- NULL = predefined pattern
    hatch_custom_pattern_desc    TEXT,
    image_filter_brightness      REAL,
    image_filter_contrast        REAL
);

CREATE INDEX idx_backgrounds_owner ON backgrounds(owner_type, owner_id);
CREATE INDEX idx_backgrounds_src ON backgrounds(src) WHERE src != '';

CREATE TABLE strokes (
    id                           INTEGER PRIMARY KEY AUTOINCREMENT,
    owner_type                   TEXT    NOT NULL,
    owner_id                     TEXT    NOT NULL,
    sort_order                   INTEGER NOT NULL DEFAULT 0,
    preference                   INTEGER,                     -- ELEMENT_CONTENT_PREF
    src                          TEXT    NOT NULL DEFAULT '',
    visible                      INTEGER NOT NULL DEFAULT 1,
    opacity                      REAL    NOT NULL DEFAULT 1.0,
    tiling_size_in_percent       REAL,
    tiling_angle                 REAL,
    tiling_spacing               REAL,
    tiling_offset_x              REAL,
    tiling_offset_y              REAL,
    hatch_style                  INTEGER,                     -- HATCH_STYLE
    hatch_pattern_name           TEXT,
    hatch_pattern_scale          REAL,
    hatch_pattern_angle          REAL,
    hatch_pattern_origin_x       REAL,
    hatch_pattern_origin_y       REAL,
    hatch_pattern_origin_mirror  INTEGER,                     -- BEZIER_MIRRORING
    hatch_pattern_double         INTEGER,
    hatch_custom_pattern_name    TEXT,
    hatch_custom_pattern_desc    TEXT,
    image_filter_brightness      REAL,
    image_filter_contrast        REAL,
    width                        REAL    NOT NULL DEFAULT 1.0,
    style_preference             INTEGER,                     -- STROKE_PREFERENCE
    style_cap                    INTEGER,                     -- STROKE_CAP
    style_join                   INTEGER,                     -- STROKE_JOIN
    style_dash                   BLOB,                        -- packed doubles
    style_dash_line_override     TEXT,                        -- block instance id
    style_dash_cap               INTEGER,                     -- STROKE_CAP
    style_miter_limit            REAL,
    placement                    INTEGER,                     -- STROKE_PLACEMENT
    sides_preference             INTEGER,                     -- STROKE_SIDE_PREFERENCE
    sides_values                 BLOB                         -- packed doubles: (x, y) or (top, bottom, left, right)
);

CREATE INDEX idx_strokes_owner ON strokes(owner_type, owner_id);
CREATE INDEX idx_strokes_src ON strokes(src) WHERE src != '';

-- Lines of a custom hatch pattern; owner ('background', backgrounds.id) or
-- ('stroke', strokes.id).
CREATE TABLE hatch_pattern_lines (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    owner_type        TEXT    NOT NULL,
    owner_id          INTEGER NOT NULL,
    sort_order        INTEGER NOT NULL DEFAULT 0,
    angle             REAL    NOT NULL DEFAULT 0.0,
    origin_x          REAL    NOT NULL DEFAULT 0.0,
    origin_y          REAL    NOT NULL DEFAULT 0.0,
    origin_mirroring  INTEGER,                   -- BEZIER_MIRRORING
    offset_x          REAL    NOT NULL DEFAULT 0.0,
    offset_y          REAL    NOT NULL DEFAULT 0.0,
    dash_pattern      BLOB                       -- packed doubles; NULL or empty = solid
);

CREATE INDEX idx_hatch_lines_owner ON hatch_pattern_lines(owner_type, owner_id);

-- ============================================================================
-- ELEMENTS
-- ============================================================================

-- Base row of every element. An ordinary rowid table: search_elements follows
-- its rowid.
CREATE TABLE elements (
    id             TEXT    PRIMARY KEY,
    element_type   TEXT    NOT NULL,             -- ELEMENT_TYPE text
    x              REAL    NOT NULL DEFAULT 0.0,
    y              REAL    NOT NULL DEFAULT 0.0,
    width          REAL    NOT NULL DEFAULT 0.0,
    height         REAL    NOT NULL DEFAULT 0.0,
    angle          REAL    NOT NULL DEFAULT 0.0,
    label          TEXT    NOT NULL DEFAULT '',
    description    TEXT,
    is_visible     INTEGER NOT NULL DEFAULT 1,
    seed           INTEGER NOT NULL DEFAULT 0,
    version        INTEGER NOT NULL DEFAULT 1,
    version_nonce  INTEGER NOT NULL DEFAULT 0,
    updated        INTEGER NOT NULL DEFAULT 0,
    "index"        TEXT,                         -- fractional index
    is_plot        INTEGER NOT NULL DEFAULT 1,
    is_deleted     INTEGER NOT NULL DEFAULT 0,
    roundness      REAL    NOT NULL DEFAULT 0.0,
    blending       INTEGER,                      -- BLENDING; NULL = normal
    opacity        REAL    NOT NULL DEFAULT 1.0,
    instance_id    TEXT    REFERENCES block_instances(id),
    layer_id       TEXT    REFERENCES layers(id),
    frame_id       TEXT,
    z_index        REAL    NOT NULL DEFAULT 0.0,
    link           TEXT,
    locked         INTEGER NOT NULL DEFAULT 0,
    custom_data    JSONB
);

CREATE INDEX idx_elements_type ON elements(element_type);
CREATE INDEX idx_elements_layer ON elements(layer_id);
CREATE INDEX idx_elements_frame ON elements(frame_id);
CREATE INDEX idx_elements_instance ON elements(instance_id);
CREATE INDEX idx_elements_deleted ON elements(is_deleted);
CREATE INDEX idx_elements_updated ON elements(updated);
CREATE INDEX idx_elements_z_index ON elements(z_index);
CREATE INDEX idx_elements_label ON elements(label) WHERE label != '';
CREATE INDEX idx_elements_spatial ON elements(x, y, width, height) WHERE is_deleted = 0;

-- Relationships. sort_order 0 is the deepest group/region.

CREATE TABLE element_group_memberships (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    group_id    TEXT    NOT NULL REFERENCES groups(id),
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, group_id)
) WITHOUT ROWID;

CREATE INDEX idx_elem_groups_group ON element_group_memberships(group_id);

-- The blocks this element helps define (not the instance it belongs to).
CREATE TABLE element_block_memberships (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    block_id    TEXT    NOT NULL REFERENCES blocks(id),
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, block_id)
) WITHOUT ROWID;

CREATE INDEX idx_elem_blocks_block ON element_block_memberships(block_id);

CREATE TABLE element_region_memberships (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    region_id   TEXT    NOT NULL REFERENCES regions(id),
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, region_id)
) WITHOUT ROWID;

CREATE INDEX idx_elem_regions_region ON element_region_memberships(region_id);

-- Elements bound to this one; bound_type is their element type.
CREATE TABLE element_bound_elements (
    element_id        TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    bound_element_id  TEXT    NOT NULL,
    bound_type        TEXT    NOT NULL,
    sort_order        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, bound_element_id)
) WITHOUT ROWID;

CREATE INDEX idx_bound_elements_bound ON element_bound_elements(bound_element_id);

-- Kind tables: polygon, ellipse, text, image, embeddable.

CREATE TABLE element_polygon (
    element_id  TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    sides       INTEGER NOT NULL DEFAULT 5
) WITHOUT ROWID;

CREATE TABLE element_ellipse (
    element_id          TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    ratio               REAL    NOT NULL DEFAULT 1.0,
    start_angle         REAL    NOT NULL DEFAULT 0.0,         -- radians
    end_angle           REAL    NOT NULL DEFAULT 6.283185307, -- radians (2 pi)
    show_aux_crosshair  INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- An ordinary rowid table: search_element_text follows its rowid.
CREATE TABLE element_text (
    element_id          TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    text                TEXT    NOT NULL DEFAULT '',   -- may hold {{tag}} placeholders
    original_text       TEXT    NOT NULL DEFAULT '',
    auto_resize         INTEGER NOT NULL DEFAULT 1,
    container_id        TEXT,
    is_ltr              INTEGER NOT NULL DEFAULT 1,
    font_family         TEXT    NOT NULL DEFAULT 'Roboto Mono',
    big_font_family     TEXT    NOT NULL DEFAULT 'sans-serif',
    text_align          INTEGER NOT NULL DEFAULT 10,   -- TEXT_ALIGN
    vertical_align      INTEGER NOT NULL DEFAULT 10,   -- VERTICAL_ALIGN
    line_height         REAL    NOT NULL DEFAULT 1.2,
    line_spacing_value  REAL    NOT NULL DEFAULT 1.2,
    line_spacing_type   INTEGER,                       -- LINE_SPACING_TYPE; NULL = default
    oblique_angle       REAL    NOT NULL DEFAULT 0.0,
    font_size           REAL    NOT NULL DEFAULT 20.0,
    width_factor        REAL    NOT NULL DEFAULT 1.0,
    is_upside_down      INTEGER NOT NULL DEFAULT 0,
    is_backwards        INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX idx_element_text_container ON element_text(container_id);
CREATE INDEX idx_element_text_font_family ON element_text(font_family);

-- The six crop columns all NULL = no crop; both filter columns NULL = no filter.
CREATE TABLE element_image (
    element_id           TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    file_id              TEXT,
    status               INTEGER NOT NULL DEFAULT 10,  -- IMAGE_STATUS
    scale_x              REAL    NOT NULL DEFAULT 1.0,
    scale_y              REAL    NOT NULL DEFAULT 1.0,
    crop_x               REAL,
    crop_y               REAL,
    crop_width           REAL,
    crop_height          REAL,
    crop_natural_width   REAL,
    crop_natural_height  REAL,
    filter_brightness    REAL,
    filter_contrast      REAL
) WITHOUT ROWID;

CREATE INDEX idx_element_image_file ON element_image(file_id);
CREATE INDEX idx_element_image_status ON element_image(status);

CREATE TABLE element_embeddable (
    element_id  TEXT PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE
) WITHOUT ROWID;

-- Kind tables: lines, arrows and freehand drawings. A flattened optional
-- record that is absent is NULL in all of its columns.

CREATE TABLE element_linear (
    element_id                   TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    last_committed_point_x       REAL,
    last_committed_point_y       REAL,
    last_committed_point_mirror  INTEGER,   -- BEZIER_MIRRORING
    start_binding_element_id     TEXT,      -- NULL = no start binding
    start_binding_focus          REAL,
    start_binding_gap            REAL,
    start_binding_fixed_point_x  REAL,
    start_binding_fixed_point_y  REAL,
    start_binding_point_index    INTEGER,
    start_binding_point_offset   REAL,
    start_binding_head_type      INTEGER,   -- LINE_HEAD
    start_binding_head_block_id  TEXT,
    start_binding_head_size      REAL,
    end_binding_element_id       TEXT,      -- NULL = no end binding
    end_binding_focus            REAL,
    end_binding_gap              REAL,
    end_binding_fixed_point_x    REAL,
    end_binding_fixed_point_y    REAL,
    end_binding_point_index      INTEGER,
    end_binding_point_offset     REAL,
    end_binding_head_type        INTEGER,   -- LINE_HEAD
    end_binding_head_block_id    TEXT,
    end_binding_head_size        REAL,
    wipeout_below                INTEGER NOT NULL DEFAULT 0,  -- lines only
    elbowed                      INTEGER NOT NULL DEFAULT 0   -- arrows only
) WITHOUT ROWID;

CREATE INDEX idx_linear_start_binding ON element_linear(start_binding_element_id)
    WHERE start_binding_element_id IS NOT NULL;
CREATE INDEX idx_linear_end_binding ON element_linear(end_binding_element_id)
    WHERE end_binding_element_id IS NOT NULL;

CREATE TABLE linear_element_points (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    sort_order  INTEGER NOT NULL,
    x           REAL    NOT NULL,
    y           REAL    NOT NULL,
    mirroring   INTEGER,             -- BEZIER_MIRRORING
    PRIMARY KEY (element_id, sort_order)
) WITHOUT ROWID;

-- Segments between points; a handle pair both NULL = no handle.
CREATE TABLE linear_element_lines (
    element_id      TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    sort_order      INTEGER NOT NULL,
    start_index     INTEGER NOT NULL,
    start_handle_x  REAL,
    start_handle_y  REAL,
    end_index       INTEGER NOT NULL,
    end_handle_x    REAL,
    end_handle_y    REAL,
    PRIMARY KEY (element_id, sort_order)
) WITHOUT ROWID;

-- Each override's fill and stroke are style rows with owner
-- ('path_override', id as decimal text).
CREATE TABLE linear_path_overrides (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    sort_order  INTEGER NOT NULL
);

CREATE INDEX idx_path_overrides_element ON linear_path_overrides(element_id);

CREATE TABLE linear_path_override_indices (
    path_override_id  INTEGER NOT NULL REFERENCES linear_path_overrides(id) ON DELETE CASCADE,
    sort_order        INTEGER NOT NULL,
    line_index        INTEGER NOT NULL,
    PRIMARY KEY (path_override_id, sort_order)
) WITHOUT ROWID;

-- pressures: packed little-endian 32-bit floats.
CREATE TABLE element_freedraw (
    element_id                   TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    size                         REAL    NOT NULL DEFAULT 2.0,
    thinning                     REAL    NOT NULL DEFAULT 0.6,
    smoothing                    REAL    NOT NULL DEFAULT 0.5,
    streamline                   REAL    NOT NULL DEFAULT 0.5,
    easing                       TEXT    NOT NULL DEFAULT 'easeOutSine',
    start_cap                    INTEGER,
    start_taper                  REAL,
    start_easing                 TEXT,
    end_cap                      INTEGER,
    end_taper                    REAL,
    end_easing                   TEXT,
    pressures                    BLOB,
    simulate_pressure            INTEGER NOT NULL DEFAULT 1,
    last_committed_point_x       REAL,
    last_committed_point_y       REAL,
    last_committed_point_mirror  INTEGER,   -- BEZIER_MIRRORING
    svg_path                     TEXT
) WITHOUT ROWID;

CREATE TABLE freedraw_element_points (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    sort_order  INTEGER NOT NULL,
    x           REAL    NOT NULL,
    y           REAL    NOT NULL,
    mirroring   INTEGER,             -- BEZIER_MIRRORING
    PRIMARY KEY (element_id, sort_order)
) WITHOUT ROWID;

-- Kind tables: frames and plots (stack-like containers drawn as elements).

CREATE TABLE element_stack_properties (
    element_id     TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    label          TEXT    NOT NULL DEFAULT '',
    description    TEXT,
    is_collapsed   INTEGER NOT NULL DEFAULT 0,
    is_plot        INTEGER NOT NULL DEFAULT 1,
    is_visible     INTEGER NOT NULL DEFAULT 1,
    locked         INTEGER NOT NULL DEFAULT 0,
    opacity        REAL    NOT NULL DEFAULT 1.0,
    clip           INTEGER NOT NULL DEFAULT 0,
    label_visible  INTEGER NOT NULL DEFAULT 1
) WITHOUT ROWID;

CREATE TABLE element_frame (
    element_id  TEXT PRIMARY KEY REFERENCES element_stack_properties(element_id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE element_plot (
    element_id     TEXT PRIMARY KEY REFERENCES element_stack_properties(element_id) ON DELETE CASCADE,
    margin_top     REAL NOT NULL DEFAULT 0.0,
    margin_right   REAL NOT NULL DEFAULT 0.0,
    margin_bottom  REAL NOT NULL DEFAULT 0.0,
    margin_left    REAL NOT NULL DEFAULT 0.0
) WITHOUT ROWID;

-- Kind tables: PDF, doc and table elements share a page grid and file.

CREATE TABLE document_grid_config (
    element_id             TEXT    PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    file_id                TEXT,
    grid_columns           INTEGER NOT NULL DEFAULT 1,    -- 1 single, 2 two-up, n grid
    grid_gap_x             REAL    NOT NULL DEFAULT 0.0,
    grid_gap_y             REAL    NOT NULL DEFAULT 0.0,
    grid_first_page_alone  INTEGER NOT NULL DEFAULT 0,
    grid_scale             REAL    NOT NULL DEFAULT 1.0   -- drawing units per real unit
) WITHOUT ROWID;

CREATE INDEX idx_doc_grid_config_file ON document_grid_config(file_id);

CREATE TABLE element_pdf (
    element_id  TEXT PRIMARY KEY REFERENCES document_grid_config(element_id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE element_table (
    element_id  TEXT PRIMARY KEY REFERENCES document_grid_config(element_id) ON DELETE CASCADE
) WITHOUT ROWID;

-- An ordinary rowid table: search_element_doc follows its rowid.
CREATE TABLE element_doc (
    element_id  TEXT PRIMARY KEY REFERENCES document_grid_config(element_id) ON DELETE CASCADE,
    text        TEXT NOT NULL DEFAULT ''
);

CREATE TABLE doc_element_referenced_files (
    element_id  TEXT    NOT NULL REFERENCES element_doc(element_id) ON DELETE CASCADE,
    file_id     TEXT    NOT NULL,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, file_id)
) WITHOUT ROWID;

CREATE INDEX idx_doc_referenced_files_file ON doc_element_referenced_files(file_id);

-- Kind tables: 3D parametric models. An ordinary rowid table:
-- search_element_model follows its rowid.
CREATE TABLE element_model (
    element_id  TEXT PRIMARY KEY REFERENCES elements(id) ON DELETE CASCADE,
    model_type  TEXT,   -- PYTHON, DXF, IFC, STL, OBJ, STEP, ...
    code        TEXT,   -- model source code
    thumbnail   BLOB    -- cached image for the canvas
);

CREATE INDEX idx_element_model_type ON element_model(model_type);

CREATE TABLE model_element_files (
    element_id  TEXT    NOT NULL REFERENCES elements(id) ON DELETE CASCADE,
    file_id     TEXT    NOT NULL,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (element_id, file_id)
) WITHOUT ROWID;

CREATE INDEX idx_model_files_file ON model_element_files(file_id);

-- 3D viewer state of a model element (owner 'element', elements.id) or of a
-- model issue anchor (owner 'issue_anchor', jex_issue_anchors.issue_id).
CREATE TABLE model_viewer_state (
    owner_type                  TEXT    NOT NULL CHECK (owner_type IN ('element', 'issue_anchor')),
    owner_id                    TEXT    NOT NULL,
    camera_control              TEXT    NOT NULL DEFAULT 'orbit',   -- 'orbit' | 'trackball'
    camera_ortho                INTEGER NOT NULL DEFAULT 0,
    camera_up                   TEXT    NOT NULL DEFAULT 'Z',       -- 'Z' | 'Y'
    camera_position_x           REAL    NOT NULL DEFAULT 0.0,
    camera_position_y           REAL    NOT NULL DEFAULT 0.0,
    camera_position_z           REAL    NOT NULL DEFAULT 0.0,
    camera_quaternion_x         REAL    NOT NULL DEFAULT 0.0,
    camera_quaternion_y         REAL    NOT NULL DEFAULT 0.0,
    camera_quaternion_z         REAL    NOT NULL DEFAULT 0.0,
    camera_quaternion_w         REAL    NOT NULL DEFAULT 1.0,
    camera_target_x             REAL    NOT NULL DEFAULT 0.0,
    camera_target_y             REAL    NOT NULL DEFAULT 0.0,
    camera_target_z             REAL    NOT NULL DEFAULT 0.0,
    camera_zoom                 REAL    NOT NULL DEFAULT 1.0,
    camera_pan_speed            REAL    NOT NULL DEFAULT 1.0,
    camera_rotate_speed         REAL    NOT NULL DEFAULT 1.0,
    camera_zoom_speed           REAL    NOT NULL DEFAULT 1.0,
    camera_holroyd              INTEGER NOT NULL DEFAULT 0,
    display_wireframe           INTEGER NOT NULL DEFAULT 0,
    display_transparent         INTEGER NOT NULL DEFAULT 0,
    display_black_edges         INTEGER NOT NULL DEFAULT 0,
    display_grid_uniform        INTEGER,                            -- NULL = per-plane mode
    display_grid_xy             INTEGER NOT NULL DEFAULT 0,
    display_grid_xz             INTEGER NOT NULL DEFAULT 0,
    display_grid_yz             INTEGER NOT NULL DEFAULT 0,
    display_axes_visible        INTEGER NOT NULL DEFAULT 0,
    display_axes_at_origin      INTEGER NOT NULL DEFAULT 0,
    material_metalness          REAL    NOT NULL DEFAULT 0.0,
    material_roughness          REAL    NOT NULL DEFAULT 0.5,
    material_default_opacity    REAL    NOT NULL DEFAULT 1.0,
    material_edge_color         INTEGER NOT NULL DEFAULT 0,         -- packed RGB
    material_ambient_intensity  REAL    NOT NULL DEFAULT 0.5,
    material_direct_intensity   REAL    NOT NULL DEFAULT 0.5,
    clip_x_enabled              INTEGER NOT NULL DEFAULT 0,
    clip_x_value                REAL    NOT NULL DEFAULT 0.0,
    clip_x_normal_x             REAL,                               -- normal NULL = none
    clip_x_normal_y             REAL,
    clip_x_normal_z             REAL,
    clip_y_enabled              INTEGER NOT NULL DEFAULT 0,
    clip_y_value                REAL    NOT NULL DEFAULT 0.0,
    clip_y_normal_x             REAL,
    clip_y_normal_y             REAL,
    clip_y_normal_z             REAL,
    clip_z_enabled              INTEGER NOT NULL DEFAULT 0,
    clip_z_value                REAL    NOT NULL DEFAULT 0.0,
    clip_z_normal_x             REAL,
    clip_z_normal_y             REAL,
    clip_z_normal_z             REAL,
    clip_intersection           INTEGER NOT NULL DEFAULT 0,
    clip_show_planes            INTEGER NOT NULL DEFAULT 0,
    clip_object_color_caps      INTEGER NOT NULL DEFAULT 0,
    explode_active              INTEGER NOT NULL DEFAULT 0,
    explode_value               REAL    NOT NULL DEFAULT 0.0,
    zebra_active                INTEGER NOT NULL DEFAULT 0,
    zebra_stripe_count          INTEGER NOT NULL DEFAULT 10,
    zebra_stripe_direction      REAL    NOT NULL DEFAULT 0.0,
    zebra_color_scheme          TEXT    NOT NULL DEFAULT 'blackwhite', -- 'blackwhite' | 'colorful' | 'grayscale'
    zebra_opacity               REAL    NOT NULL DEFAULT 1.0,
    zebra_mapping_mode          TEXT    NOT NULL DEFAULT 'reflection', -- 'reflection' | 'normal'
    PRIMARY KEY (owner_type, owner_id)
) WITHOUT ROWID;

CREATE TRIGGER model_viewer_state_delete_element
AFTER DELETE ON elements
BEGIN
    DELETE FROM model_viewer_state WHERE owner_type = 'element' AND owner_id = OLD.id;
END;

CREATE TRIGGER model_viewer_state_delete_issue_anchor
AFTER DELETE ON jex_issue_anchors
BEGIN
    DELETE FROM model_viewer_state WHERE owner_type = 'issue_anchor' AND owner_id = OLD.issue_id;
END;

-- ============================================================================
-- EXTERNAL FILES
-- ============================================================================

-- The logical file; active_revision_id is not checked by the database.
CREATE TABLE external_files (
    id                  TEXT    PRIMARY KEY,
    active_revision_id  TEXT    NOT NULL,
    updated             INTEGER NOT NULL,
    version             INTEGER
) WITHOUT ROWID;

CREATE INDEX idx_external_files_active ON external_files(active_revision_id);

-- An immutable snapshot of a file, metadata only; the bytes are in
-- external_file_revision_chunks.
CREATE TABLE external_file_revisions (
    id              TEXT    PRIMARY KEY,
    file_id         TEXT    NOT NULL REFERENCES external_files(id) ON DELETE CASCADE,
    size_bytes      INTEGER NOT NULL DEFAULT 0,
    checksum        TEXT,
    source_name     TEXT,
    mime_type       TEXT    NOT NULL,
    message         TEXT,
    created         INTEGER NOT NULL,
    last_retrieved  INTEGER
) WITHOUT ROWID;

CREATE INDEX idx_external_file_revisions_file ON external_file_revisions(file_id);

-- Native locators (compact JSON: kind, path, originalPath); a revision without
-- a row is embedded or managed by the service.
CREATE TABLE IF NOT EXISTS external_file_locators (
    revision_id  TEXT PRIMARY KEY REFERENCES external_file_revisions(id) ON DELETE CASCADE,
    locator      TEXT NOT NULL CHECK (json_valid(locator))
) WITHOUT ROWID;

-- Ordered chunks of a revision's bytes: chunk_index runs from 0 without gaps,
-- offset_bytes is the sum of the earlier sizes, size_bytes = length(data).
CREATE TABLE external_file_revision_chunks (
    revision_id   TEXT    NOT NULL REFERENCES external_file_revisions(id) ON DELETE CASCADE,
    chunk_index   INTEGER NOT NULL CHECK (chunk_index >= 0),
    offset_bytes  INTEGER NOT NULL CHECK (offset_bytes >= 0),
    size_bytes    INTEGER NOT NULL CHECK (size_bytes >= 0),
    data          BLOB    NOT NULL,
    PRIMARY KEY (revision_id, chunk_index)
) WITHOUT ROWID;

CREATE INDEX idx_external_file_revision_chunks_revision_offset
    ON external_file_revision_chunks(revision_id, offset_bytes);
