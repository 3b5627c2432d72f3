// The field descriptions of the project records: charter and its items, issues and
// messages, the three issue-anchor variants, the version graph records and external
// files. Each tuple is the record's declaration order: its dict's key order and the order
// in which missing keys are reported.
#pragma once

#include <tuple>

#include "convert/records/project_kinds.h"
#include "jex/model/project.h"

namespace jex::convert {

namespace project_kinds {
using jexpy::project::MappingRec;
using jexpy::project::NamedEnum;
using jexpy::project::TextMapOf;
using Anchor = jexpy::project::IssueAnchorKind;
using Texts = ListOf<Text>;
using Phase = NamedEnum<CharterPhase, kCharterPhaseNames>;
using Status = NamedEnum<IssueStatus, kIssueStatusNames>;
using LocatorKind = NamedEnum<ExternalFileLocatorKind, kLocatorKindNames>;
}  // namespace project_kinds

// ----- charter (a dict or Mapping only, also for the items) -----

template <>
struct Record<ActorRef> {
  static constexpr std::string_view name = "ActorRef";
  // The tuple holds keys and kinds but no rule on the source object. The refusal of dataclass
  // instances comes from MappingRec, which wraps this record in stakeholders and messages; nesting
  // it with Rec instead would let them in.
  static constexpr auto fields = std::make_tuple(field<&ActorRef::identifier, Text>("identifier"),
                                                 field<&ActorRef::name, Opt<Text>>("name"));
};

template <>
struct Record<CharterRequirement> {
  static constexpr std::string_view name = "CharterRequirement";
  // Opt around the list keeps two states apart: no acceptanceCriteria is built as None, while a
  // list with no entries is built as []. The other three keys must be given.
  static constexpr auto fields =
      std::make_tuple(field<&CharterRequirement::id, Text>("id"),
                      field<&CharterRequirement::statement, Text>("statement"),
                      field<&CharterRequirement::must, Bool>("must"),
                      field<&CharterRequirement::acceptance_criteria, Opt<project_kinds::Texts>>(
                          "acceptanceCriteria"));
};

template <>
struct Record<CharterConstraint> {
  static constexpr std::string_view name = "CharterConstraint";
  // All three keys are required, so a constraint without "hard" fails rather than being taken as
  // False.
  static constexpr auto fields =
      std::make_tuple(field<&CharterConstraint::id, Text>("id"),
                      field<&CharterConstraint::statement, Text>("statement"),
                      field<&CharterConstraint::hard, Bool>("hard"));
};

template <>
struct Record<CharterDecision> {
  static constexpr std::string_view name = "CharterDecision";
  // Tuple order decides which gap is named: an item lacking both "accepted" and "rationale" is
  // reported for "accepted", since it stands earlier. Moving a line here therefore changes error
  // texts as well as the key order of the built dict.
  static constexpr auto fields = std::make_tuple(
      field<&CharterDecision::id, Text>("id"), field<&CharterDecision::accepted, Bool>("accepted"),
      field<&CharterDecision::decision, Text>("decision"),
      field<&CharterDecision::rationale, Text>("rationale"),
      field<&CharterDecision::issue_ids, Opt<project_kinds::Texts>>("issueIds"),
      field<&CharterDecision::decided_at, I64>("decidedAt"));
};

template <>
struct Record<CharterStakeholder> {
  static constexpr std::string_view name = "CharterStakeholder";
  // The actor passes its own Mapping check, separate from the one on the stakeholder, so a dict
  // holding a dataclass instance under "actor" still fails.
  static constexpr auto fields = std::make_tuple(
      field<&CharterStakeholder::actor, project_kinds::MappingRec<ActorRef>>("actor"),
      field<&CharterStakeholder::role, Text>("role"));
};

template <>
struct Record<JexCharter> {
  static constexpr std::string_view name = "JexCharter";
  // The phase goes through named_variant_from_py and is stored as its index in kCharterPhaseNames,
  // then written back as the name at that index; list and enum must change together. Requirements,
  // constraints and decisions have no Opt, so a charter without entries still has to carry them as
  // empty lists, whereas stakeholders may be missing and are then built as None.
  static constexpr auto fields = std::make_tuple(
      field<&JexCharter::title, Text>("title"),
      field<&JexCharter::description, Opt<Text>>("description"),
      field<&JexCharter::objective, Text>("objective"),
      field<&JexCharter::phase, project_kinds::Phase>("phase"),
      field<&JexCharter::closed_reason, Opt<Text>>("closedReason"),
      field<&JexCharter::requirements, ListOf<project_kinds::MappingRec<CharterRequirement>>>(
          "requirements"),
      field<&JexCharter::constraints, ListOf<project_kinds::MappingRec<CharterConstraint>>>(
          "constraints"),
      field<&JexCharter::decisions, ListOf<project_kinds::MappingRec<CharterDecision>>>(
          "decisions"),
      field<&JexCharter::stakeholders, Opt<ListOf<project_kinds::MappingRec<CharterStakeholder>>>>(
          "stakeholders"),
      field<&JexCharter::updated_at, I64>("updatedAt"));
};

// ----- issues and messages (a dict or Mapping only) -----

template <>
struct Record<IssueMessage> {
  static constexpr std::string_view name = "IssueMessage";
  // Reactions are a map from a text key to a list of texts, in the order of the source mapping; a
  // key that is not a str fails the whole message. Absent reactions are built as None and an empty
  // map as {}. The edit and delete times also stay in the dict as None, unlike the issue's own
  // deletedAt, which is dropped.
  static constexpr auto fields = std::make_tuple(
      field<&IssueMessage::id, Text>("id"),
      field<&IssueMessage::author, project_kinds::MappingRec<ActorRef>>("author"),
      field<&IssueMessage::content, Text>("content"),
      field<&IssueMessage::reply_to_id, Opt<Text>>("replyToId"),
      field<&IssueMessage::reactions, Opt<project_kinds::TextMapOf<project_kinds::Texts>>>(
          "reactions"),
      field<&IssueMessage::created_at, I64>("createdAt"),
      field<&IssueMessage::edited_at, Opt<I64>>("editedAt"),
      field<&IssueMessage::deleted_at, Opt<I64>>("deletedAt"));
};

template <>
struct Record<JexIssue> {
  static constexpr std::string_view name = "JexIssue";
  // Two ways of writing an absent value meet here: dismissedReason uses field and is built as
  // None, while the five omit_when_absent entries leave no key. An issue with none of the optional
  // values thus yields nine keys out of fourteen. Swapping one form for the other changes what
  // Python code sees when it tests for a key, even though reading accepts both results.
  static constexpr auto fields = std::make_tuple(
      field<&JexIssue::id, Text>("id"), field<&JexIssue::local_id, I64>("localId"),
      field<&JexIssue::title, Text>("title"),
      field<&JexIssue::status, project_kinds::Status>("status"),
      field<&JexIssue::dismissed_reason, Opt<Text>>("dismissedReason"),
      field<&JexIssue::messages, ListOf<project_kinds::MappingRec<IssueMessage>>>("messages"),
      omit_when_absent<&JexIssue::due_date, Opt<I64>>("dueDate"),
      omit_when_absent<&JexIssue::anchor, Opt<project_kinds::Anchor>>("anchor"),
      field<&JexIssue::author_id, Text>("authorId"),
      omit_when_absent<&JexIssue::assignee_ids, Opt<project_kinds::Texts>>("assigneeIds"),
      omit_when_absent<&JexIssue::follower_ids, Opt<project_kinds::Texts>>("followerIds"),
      field<&JexIssue::created_at, I64>("createdAt"),
      field<&JexIssue::updated_at, I64>("updatedAt"),
      omit_when_absent<&JexIssue::deleted_at, Opt<I64>>("deletedAt"));
};

// ----- version graph (a dataclass instance, dict or Mapping) -----

template <>
struct Record<VersionMigration> {
  static constexpr std::string_view name = "VersionMigration";
  // The two schema versions use LenientI32, as do the schema versions of the chain, checkpoint,
  // delta and metadata. Keep them on one kind, so that a number accepted in one place is not
  // refused in another.
  static constexpr auto fields = std::make_tuple(
      field<&VersionMigration::from_schema_version, LenientI32>("fromSchemaVersion"),
      field<&VersionMigration::to_schema_version, LenientI32>("toSchemaVersion"),
      field<&VersionMigration::migration_name, Text>("migrationName"),
      field<&VersionMigration::migration_checksum, Opt<Text>>("migrationChecksum"),
      field<&VersionMigration::applied_at, I64>("appliedAt"),
      field<&VersionMigration::boundary_checkpoint_id, Opt<Text>>("boundaryCheckpointId"));
};

template <>
struct Record<VersionChain> {
  static constexpr std::string_view name = "VersionChain";
  // An absent endVersion is built as None and so stays distinct from an end version of 0. The
  // migration is nested with Rec rather than MappingRec, which lets it be a dataclass instance
  // like the chain around it.
  static constexpr auto fields =
      std::make_tuple(field<&VersionChain::id, Text>("id"),
                      field<&VersionChain::schema_version, LenientI32>("schemaVersion"),
                      field<&VersionChain::start_version, I64>("startVersion"),
                      field<&VersionChain::end_version, Opt<I64>>("endVersion"),
                      field<&VersionChain::migration, Opt<Rec<VersionMigration>>>("migration"),
                      field<&VersionChain::root_checkpoint_id, Opt<Text>>("rootCheckpointId"));
};

// The common part is a flattened group: its keys are gathered as generic values while the
// record's own keys are read, and read by the generic value rules after the record's own
// missing-key checks (so `id` given as UTF-8 bytes is a text, and `isManualSave` takes
// only True or False).
template <>
struct Record<VersionBase> {
  static constexpr std::string_view name = "VersionBase";
  // These keys stand directly in the checkpoint's or delta's dict, so a key added here must differ
  // from the own keys of both records.
  static constexpr auto fields = std::make_tuple(
      field<&VersionBase::id, Text>("id"), field<&VersionBase::parent_id, Opt<Text>>("parentId"),
      field<&VersionBase::timestamp, I64>("timestamp"),
      field<&VersionBase::description, Opt<Text>>("description"),
      field<&VersionBase::is_manual_save, Bool>("isManualSave"),
      field<&VersionBase::user_id, Opt<Text>>("userId"));
};

template <>
struct Record<Checkpoint> {
  static constexpr std::string_view name = "Checkpoint";
  // The base member never shows as a key: its six keys come first and the five own keys follow,
  // eleven in all. Because the group is read after the own missing-key checks, a checkpoint
  // lacking both "id" and "data" is reported for "data", although "id" stands earlier in the dict.
  static constexpr auto fields = std::make_tuple(
      flatten<&Checkpoint::base>(), field<&Checkpoint::version_number, I64>("versionNumber"),
      field<&Checkpoint::schema_version, LenientI32>("schemaVersion"),
      field<&Checkpoint::is_schema_boundary, Bool>("isSchemaBoundary"),
      field<&Checkpoint::data, ByteString>("data"),
      field<&Checkpoint::size_bytes, I64>("sizeBytes"));
};

template <>
struct Record<Delta> {
  static constexpr std::string_view name = "Delta";
  // baseCheckpointId is an own key of the delta and has nothing to do with the flattened base
  // member. sizeBytes is carried as given, not derived from the payload's length.
  static constexpr auto fields = std::make_tuple(
      flatten<&Delta::base>(), field<&Delta::version_number, I64>("versionNumber"),
      field<&Delta::schema_version, LenientI32>("schemaVersion"),
      field<&Delta::base_checkpoint_id, Text>("baseCheckpointId"),
      field<&Delta::payload, ByteString>("payload"), field<&Delta::size_bytes, I64>("sizeBytes"));
};

template <>
struct Record<VersionGraphMetadata> {
  static constexpr std::string_view name = "VersionGraphMetadata";
  // The counts and sizes are values in their own right: chainCount is read from its key and not
  // worked out from the graph's chains list.
  static constexpr auto fields = std::make_tuple(
      field<&VersionGraphMetadata::current_version, I64>("currentVersion"),
      field<&VersionGraphMetadata::current_schema_version, LenientI32>("currentSchemaVersion"),
      field<&VersionGraphMetadata::chain_count, LenientI32>("chainCount"),
      field<&VersionGraphMetadata::total_size, I64>("totalSize"));
};

template <>
struct Record<VersionGraph> {
  static constexpr std::string_view name = "VersionGraph";
  // None for the whole graph is dealt with in version_graph_from_py before this description is
  // used, which is why no Opt appears here. Inside a graph all six keys are required, so one
  // without deltas still needs "deltas": []. Each nested record uses Rec, so dicts and dataclass
  // instances may be mixed within one list.
  static constexpr auto fields = std::make_tuple(
      field<&VersionGraph::user_checkpoint_version_id, Text>("userCheckpointVersionId"),
      field<&VersionGraph::latest_version_id, Text>("latestVersionId"),
      field<&VersionGraph::chains, ListOf<Rec<VersionChain>>>("chains"),
      field<&VersionGraph::checkpoints, ListOf<Rec<Checkpoint>>>("checkpoints"),
      field<&VersionGraph::deltas, ListOf<Rec<Delta>>>("deltas"),
      field<&VersionGraph::metadata, Rec<VersionGraphMetadata>>("metadata"));
};

// ----- external files (a dict or Mapping only) -----

template <>
struct Record<ExternalFileLocator> {
  static constexpr std::string_view name = "ExternalFileLocator";
  // A locator without an original path is built with two keys, kind and path. The kind is matched
  // against kLocatorKindNames and an unknown name fails with that list in the message.
  static constexpr auto fields = std::make_tuple(
      field<&ExternalFileLocator::kind, project_kinds::LocatorKind>("kind"),
      field<&ExternalFileLocator::path, Text>("path"),
      omit_when_absent<&ExternalFileLocator::original_path, Opt<Text>>("originalPath"));
};

template <>
struct Record<ExternalFileRevision> {
  static constexpr std::string_view name = "ExternalFileRevision";
  // Checksum, sourceName, message and lastRetrieved are built as None when absent, but locator is
  // dropped, so the dict has eight keys without a locator and nine with one.
  static constexpr auto fields = std::make_tuple(
      field<&ExternalFileRevision::id, Text>("id"),
      field<&ExternalFileRevision::size_bytes, I64>("sizeBytes"),
      field<&ExternalFileRevision::checksum, Opt<Text>>("checksum"),
      field<&ExternalFileRevision::source_name, Opt<Text>>("sourceName"),
      field<&ExternalFileRevision::mime_type, Text>("mimeType"),
      field<&ExternalFileRevision::message, Opt<Text>>("message"),
      field<&ExternalFileRevision::created, I64>("created"),
      field<&ExternalFileRevision::last_retrieved, Opt<I64>>("lastRetrieved"),
      omit_when_absent<&ExternalFileRevision::locator,
                       Opt<project_kinds::MappingRec<ExternalFileLocator>>>("locator"));
};

template <>
struct Record<ExternalFile> {
  static constexpr std::string_view name = "ExternalFile";
  // Revisions are a map rather than a list, and each revision also carries its own id; the map key
  // and that id are stored separately, with no link made here. activeRevisionId is likewise plain
  // text, read without a lookup in the map. Version is the one optional key and is built as None
  // when absent.
  static constexpr auto fields = std::make_tuple(
      field<&ExternalFile::id, Text>("id"),
      field<&ExternalFile::active_revision_id, Text>("activeRevisionId"),
      field<&ExternalFile::updated, I64>("updated"),
      field<&ExternalFile::revisions,
            project_kinds::TextMapOf<project_kinds::MappingRec<ExternalFileRevision>>>("revisions"),
      field<&ExternalFile::version, Opt<I32>>("version"));
};

}  // namespace jex::convert
