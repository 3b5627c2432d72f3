// The parsed command line: `Cli` (the global options and the top-level TARGET) and
// `Commands`, one variant per top-level command carrying its argument record. Groups
// carry a variant of their subcommands. Members are named after the arguments; texts
// are kept exactly as typed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace plotvane::cli {

// open, and desktop open.
struct Open {
  std::optional<std::string> target;
  bool view_only = false;
  std::optional<std::string> element;
};

// auth
struct AuthStatusArgs {};
struct AuthLoginArgs {
  std::string token;
};
struct AuthLogoutArgs {};
struct AuthTokenArgs {};
using AuthCommand = std::variant<AuthStatusArgs, AuthLoginArgs, AuthLogoutArgs, AuthTokenArgs>;
struct AuthArgs {
  AuthCommand command;
};

// desktop
struct DesktopStatusArgs {};
struct DesktopFocusArgs {};
using DesktopCommand = std::variant<DesktopStatusArgs, DesktopFocusArgs, Open>;
struct DesktopArgs {
  DesktopCommand command;
};

// drawing
struct DrawingGetArgs {
  std::string target;
};
struct DrawingListArgs {};
struct DrawingCreateArgs {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> organization;
  std::optional<std::string> out;
};
using DrawingCommand = std::variant<DrawingGetArgs, DrawingListArgs, DrawingCreateArgs>;
struct DrawingArgs {
  DrawingCommand command;
};

// elements
struct ElementsListArgs {
  std::string target;
  std::optional<std::string> element_type;
  std::optional<std::string> layer;
  std::optional<std::string> search;
};
struct ElementsGetArgs {
  std::string target;
  std::string element_id;
};
using ElementsCommand = std::variant<ElementsListArgs, ElementsGetArgs>;
struct ElementsArgs {
  ElementsCommand command;
};

// files
struct FilesListArgs {
  std::string target;
};
struct FilesExtractArgs {
  std::string target;
  std::string file_id;
  std::string out;
};
using FilesCommand = std::variant<FilesListArgs, FilesExtractArgs>;
struct FilesArgs {
  FilesCommand command;
};

// charter
struct CharterGetArgs {
  std::string target;
};
struct CharterRenameArgs {
  std::string target;
  std::string new_name;
};
using CharterCommand = std::variant<CharterGetArgs, CharterRenameArgs>;
struct CharterArgs {
  CharterCommand command;
};

// issues
struct IssuesListArgs {
  std::string target;
  std::optional<std::string> status;
};
struct IssuesCreateArgs {
  std::string target;
  std::string title;
  std::optional<std::string> content;
};
struct IssuesUpdateArgs {
  std::string target;
  std::string issue_id;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> reason;
};
struct IssuesCloseArgs {
  std::string target;
  std::string issue_id;
};
struct IssuesReopenArgs {
  std::string target;
  std::string issue_id;
};
struct IssuesDismissArgs {
  std::string target;
  std::string issue_id;
  std::string reason;
};
using IssuesCommand = std::variant<IssuesListArgs, IssuesCreateArgs, IssuesUpdateArgs, IssuesCloseArgs,
                                   IssuesReopenArgs, IssuesDismissArgs>;
struct IssuesArgs {
  IssuesCommand command;
};

struct DiffArgs {
  std::string file_a;
  std::string file_b;
};

struct CatArgs {
  std::string target;
};

struct LsArgs {
  std::optional<std::string> target;
  std::optional<std::string> element_type;
};

struct PsArgs {};

struct RunSqlArgs {
  bool server = false;
  std::string target;
  std::optional<std::string> query;  // "-" or absent: standard input
  bool mutate = false;
};

struct RunPythonArgs {
  bool server = false;
  std::string target;
  std::optional<std::string> code;  // "-": standard input
  std::optional<std::string> file;
  // One of none, parametric, ifc, dxf, model_bytes, thumbnail (checked by the parser).
  std::string model_output_kind = "none";
};

struct UpdateDrawing {
  std::string target;
  std::string patch;  // a file path, or "-" for standard input
  bool no_wait = false;
};

struct CheckJob {
  std::string job_id;
  std::uint32_t wait_ms = 0;  // 0..=15000
};

struct RenderCliArgs {
  std::string target;
  std::string out;
  std::string format = "png";
  std::optional<std::uint32_t> width;   // 1..=8192
  std::optional<std::uint32_t> height;  // 1..=8192
  std::optional<std::string> background;
  std::optional<std::string> element;
  std::optional<std::array<double, 4>> viewport;  // X Y WIDTH HEIGHT
  std::optional<std::string> view;                // iso, top, bottom, front, rear, left, right
  std::optional<std::string> view_config;
};

struct ExportCliArgs {
  std::string target;
  std::string format;
  std::string target_kind = "drawing";
  std::optional<std::string> out;
  std::optional<std::string> element;
  std::optional<double> tolerance;
  std::optional<double> angular_tolerance;
};

// In the order of the command tree.
using Commands = std::variant<Open, AuthArgs, DesktopArgs, DrawingArgs, ElementsArgs, FilesArgs, CharterArgs,
                              IssuesArgs, DiffArgs, CatArgs, LsArgs, PsArgs, RunSqlArgs, RunPythonArgs,
                              UpdateDrawing, CheckJob, RenderCliArgs, ExportCliArgs>;

struct Cli {
  std::optional<std::string> target;  // the top-level TARGET
  bool json = false;
  bool raw = false;
  std::optional<std::string> token;  // --token, else PLOTVANE_TOKEN
  std::string api_url;               // --api-url, else PLOTVANE_API_URL, else the build's default
  bool verbose = false;
  std::optional<Commands> command;
};

}  // namespace plotvane::cli
