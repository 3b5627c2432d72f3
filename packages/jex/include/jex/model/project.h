// The records that make a drawing a project: the charter with its requirements, constraints,
// decisions and stakeholders; issues with threaded messages, reactions and anchors; the
// version graph with its chains, migrations, checkpoints and deltas; and external files with
// their revisions and locators. Plain aggregates, members in the order of their Python keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jex/model/styles.h"
#include "jex/model/value.h"

namespace jex {

// ---------------------------------------------------------------------------------------------
// Charter

// The phase a project is in. The lower-case words are both the Python and the stored form.
enum class CharterPhase { Intent, Review, Delivery, Closed };

// An actor: the author of an issue message, or a charter stakeholder.
struct ActorRef {
  std::string identifier;
  std::optional<std::string> name;
  bool operator==(const ActorRef&) const = default;
};

struct CharterRequirement {
  std::string id;
  std::string statement;
  bool must = false;  // true: mandatory; false: desirable
  std::optional<std::vector<std::string>> acceptance_criteria;
  bool operator==(const CharterRequirement&) const = default;
};

struct CharterConstraint {
  std::string id;
  std::string statement;
  bool hard = false;  // true: a hard constraint; false: a soft one
  bool operator==(const CharterConstraint&) const = default;
};

struct CharterDecision {
  std::string id;
  bool accepted = false;
  std::string decision;
  std::string rationale;
  std::optional<std::vector<std::string>> issue_ids;  // issues the decision refers to
  std::int64_t decided_at = 0;
  bool operator==(const CharterDecision&) const = default;
};

// A stakeholder has no id of its own: its position in the charter's list identifies it.
struct CharterStakeholder {
  ActorRef actor;
  std::string role;
  bool operator==(const CharterStakeholder&) const = default;
};

struct JexCharter {
  std::string title;
  std::optional<std::string> description;
  std::string objective;
  CharterPhase phase = CharterPhase::Intent;
  std::optional<std::string> closed_reason;  // independent of the phase
  std::vector<CharterRequirement> requirements;
  std::vector<CharterConstraint> constraints;
  std::vector<CharterDecision> decisions;
  std::optional<std::vector<CharterStakeholder>> stakeholders;
  std::int64_t updated_at = 0;  // milliseconds since the Unix epoch, carried as given
  bool operator==(const JexCharter&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Issues

enum class IssueStatus { Open, Closed, Dismissed };

struct IssueMessage {
  std::string id;
  ActorRef author;
  std::string content;
  std::optional<std::string> reply_to_id;  // the message this one answers
  // Emoji -> identifiers of the actors that reacted with it; the emoji order carries no
  // meaning, each list keeps its order.
  std::optional<TextMap<std::vector<std::string>>> reactions;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> edited_at;
  std::optional<std::int64_t> deleted_at;
  bool operator==(const IssueMessage&) const = default;
};

// A point on the canvas.
struct JexIssueAnchorCanvas {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const JexIssueAnchorCanvas&) const = default;
};

// An element, optionally with a position that goes with it.
struct JexIssueAnchorElement {
  std::string element_id;
  std::optional<double> anchor_x;
  std::optional<double> anchor_y;
  bool operator==(const JexIssueAnchorElement&) const = default;
};

// A point of a 3D model element.
struct JexIssueAnchorModel {
  std::string element_id;
  std::array<double, 3> point{};                // x, y, z
  std::optional<std::array<double, 3>> normal;  // x, y, z; length not checked
  std::optional<Viewer3DState> viewer_state;    // the viewer state saved with the anchor
  std::optional<std::string> topology_id;       // a topological part of the model
  bool operator==(const JexIssueAnchorModel&) const = default;
};

// Tagged by "type": "canvas", "element" or "model", in this order.
using JexIssueAnchor =
    std::variant<JexIssueAnchorCanvas, JexIssueAnchorElement, JexIssueAnchorModel>;

struct JexIssue {
  std::string id;
  std::int64_t local_id = 0;
  std::string title;
  IssueStatus status = IssueStatus::Open;
  std::optional<std::string> dismissed_reason;
  std::vector<IssueMessage> messages;
  std::optional<std::int64_t> due_date;
  std::optional<JexIssueAnchor> anchor;
  std::string author_id;
  std::optional<std::vector<std::string>> assignee_ids;
  std::optional<std::vector<std::string>> follower_ids;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;  // set: the issue is deleted but kept
  bool operator==(const JexIssue&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Version graph

// How a chain's schema version was reached.
struct VersionMigration {
  std::int32_t from_schema_version = 0;
  std::int32_t to_schema_version = 0;
  std::string migration_name;
  std::optional<std::string> migration_checksum;  // SHA-256 of the migration script
  std::int64_t applied_at = 0;                    // milliseconds since the Unix epoch
  std::optional<std::string> boundary_checkpoint_id;
  bool operator==(const VersionMigration&) const = default;
};

// One contiguous run of versions sharing one schema version; the active chain has no end.
struct VersionChain {
  std::string id;
  std::int32_t schema_version = 0;
  std::int64_t start_version = 0;
  std::optional<std::int64_t> end_version;
  std::optional<VersionMigration> migration;
  std::optional<std::string> root_checkpoint_id;
  bool operator==(const VersionChain&) const = default;
};

// The part checkpoints and deltas share; in Python its keys sit in the record's own mapping.
struct VersionBase {
  std::string id;
  std::optional<std::string> parent_id;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> description;
  bool is_manual_save = false;
  std::optional<std::string> user_id;
  bool operator==(const VersionBase&) const = default;
};

// A full snapshot of the document at one version number.
struct Checkpoint {
  VersionBase base;
  std::int64_t version_number = 0;
  std::int32_t schema_version = 0;
  bool is_schema_boundary = false;
  Bytes data;                   // empty when read from a document: streamed separately
  std::int64_t size_bytes = 0;  // as recorded, not derived from data
  bool operator==(const Checkpoint&) const = default;
};

// A patch valid against one base checkpoint.
struct Delta {
  VersionBase base;
  std::int64_t version_number = 0;
  std::int32_t schema_version = 0;
  std::string base_checkpoint_id;
  Bytes payload;                // empty when read from a document: streamed separately
  std::int64_t size_bytes = 0;  // as recorded, not derived from payload
  bool operator==(const Delta&) const = default;
};

struct VersionGraphMetadata {
  std::int64_t current_version = 0;
  std::int32_t current_schema_version = 0;
  std::int32_t chain_count = 0;
  std::int64_t total_size = 0;
  bool operator==(const VersionGraphMetadata&) const = default;
};

// Not checked for consistency here; a stored graph is checked when a document is read.
struct VersionGraph {
  std::string user_checkpoint_version_id;  // possibly empty, never absent
  std::string latest_version_id;           // possibly empty, never absent
  std::vector<VersionChain> chains;
  std::vector<Checkpoint> checkpoints;
  std::vector<Delta> deltas;
  VersionGraphMetadata metadata;
  bool operator==(const VersionGraph&) const = default;
};

// ---------------------------------------------------------------------------------------------
// External files

enum class ExternalFileLocatorKind { Relative, Absolute };

// Where a revision's file lives on the host: an absolute path, or one relative to the folder
// of the owning document.
struct ExternalFileLocator {
  ExternalFileLocatorKind kind = ExternalFileLocatorKind::Relative;
  std::string path;
  std::optional<std::string> original_path;  // carried along, never used to resolve
  bool operator==(const ExternalFileLocator&) const = default;
};

// One immutable snapshot of a file, metadata only (the bytes travel in the root's filesData).
struct ExternalFileRevision {
  std::string id;
  std::int64_t size_bytes = 0;
  std::optional<std::string> checksum;
  std::optional<std::string> source_name;  // the original upload file name
  std::string mime_type;
  std::optional<std::string> message;
  std::int64_t created = 0;                    // milliseconds since the Unix epoch
  std::optional<std::int64_t> last_retrieved;  // none: never loaded onto the scene
  std::optional<ExternalFileLocator> locator;  // none: embedded or managed by the service
  bool operator==(const ExternalFileRevision&) const = default;
};

// One logical file with its revisions keyed by revision id. The map keys and the records'
// own ids are independent values and are never compared.
struct ExternalFile {
  std::string id;
  std::string active_revision_id;
  std::int64_t updated = 0;  // milliseconds since the Unix epoch
  TextMap<ExternalFileRevision> revisions;
  std::optional<std::int32_t> version;
  bool operator==(const ExternalFile&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Text forms of the named enumerations (the Python and the stored form are the same words).

inline constexpr std::array<std::string_view, 4> kCharterPhaseNames{"intent", "review", "delivery",
                                                                    "closed"};
inline constexpr std::array<std::string_view, 3> kIssueStatusNames{"open", "closed", "dismissed"};
inline constexpr std::array<std::string_view, 2> kLocatorKindNames{"relative", "absolute"};
inline constexpr std::array<std::string_view, 3> kIssueAnchorTypeNames{"canvas", "element",
                                                                       "model"};

inline constexpr std::string_view to_text(CharterPhase p) {
  return kCharterPhaseNames[static_cast<std::size_t>(p)];
}
inline constexpr std::string_view to_text(IssueStatus s) {
  return kIssueStatusNames[static_cast<std::size_t>(s)];
}
inline constexpr std::string_view to_text(ExternalFileLocatorKind k) {
  return kLocatorKindNames[static_cast<std::size_t>(k)];
}
// The "type" tag of an anchor.
inline std::string_view anchor_type_text(const JexIssueAnchor& a) {
  return kIssueAnchorTypeNames[a.index()];
}

// The value named by an exact (case-sensitive) text, or none.
inline std::optional<CharterPhase> charter_phase_from_text(std::string_view t) {
  for (std::size_t i = 0; i < kCharterPhaseNames.size(); ++i)
    if (kCharterPhaseNames[i] == t) return static_cast<CharterPhase>(i);
  return std::nullopt;
}
inline std::optional<IssueStatus> issue_status_from_text(std::string_view t) {
  for (std::size_t i = 0; i < kIssueStatusNames.size(); ++i)
    if (kIssueStatusNames[i] == t) return static_cast<IssueStatus>(i);
  return std::nullopt;
}
inline std::optional<ExternalFileLocatorKind> locator_kind_from_text(std::string_view t) {
  for (std::size_t i = 0; i < kLocatorKindNames.size(); ++i)
    if (kLocatorKindNames[i] == t) return static_cast<ExternalFileLocatorKind>(i);
  return std::nullopt;
}

}  // namespace jex
