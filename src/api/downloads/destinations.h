#pragma once

// Where content may be installed: the zel root, fixed at start-up, or the
// folder the user last picked with the native folder picker in this
// process. A destination the front end names is allowed only when it is one
// of those two folders.
//
// `folder_selection` is an ordinary mutex held only to replace the picked
// folder or to compare with it; no other lock is taken while it is held.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/poison_mutex.h"
#include "security/prepared_folder.h"

namespace korvelin {

struct ApiState;

using FolderSelection = PoisonMutex<std::optional<std::string>>;

// The two folders content may go to.
struct DestinationRoots {
  const std::string& zel_root;  // normalised at start-up
  FolderSelection& selection;   // the folder last picked, normalised
};

DestinationRoots destination_roots(ApiState& state);
inline constexpr std::string_view kPickerUnavailableMessage = "Could not open the folder picker. Please retry.";
inline constexpr std::string_view kNotLocalFolderMessage = "Choose a local Windows folder.";
inline constexpr std::string_view kUsePickerMessage = "Choose this folder using the folder picker before downloading.";
inline constexpr std::string_view kUnresolvedDestinationMessage = "The destination could not be resolved.";
inline constexpr std::string_view kNotUnicodeDestinationMessage = "The destination is not a valid Unicode path.";

// The longest picker title, in Unicode scalar values.
inline constexpr std::size_t kPickerTitleLimit = 128;

// The first 128 scalar values of the title, never splitting one.
std::string cut_picker_title(std::string_view title);

// The local path of a "file:" address (host empty or "localhost",
// percent-escapes decoded); none for anything else.
std::optional<std::string> local_path_from_file_url(std::string_view url);

// Equality of two normalised folder paths, component by component: a drive
// letter without regard to letter case, everything else exactly.
bool same_folder_path(std::string_view a, std::string_view b);

// Where the folder picker opens: the first of the folder the front end asks
// for (the one it shows as the next download's folder), the folder last
// picked and the zel root that passes the folder rules, or the nearest
// folder above it that exists. Empty when none does. Only the dialog's place:
// what the user confirms there is checked as any pick is.
std::string picker_start_folder(const DestinationRoots& roots, const std::optional<std::string>& asked);

// What the folder picker answered when the user confirmed a folder.
struct PickedFolder {
  enum class Kind { path, uri };
  Kind kind = Kind::path;
  std::string value;  // a path in the file system's own bytes, or an address
};

// Steps after a confirmed pick (a dismissed picker changes nothing): the
// answer must be a local path that passes the folder rules; its normalised
// form replaces the remembered folder and is answered. Errors:
// invalid_destination ("Choose a local Windows folder." or the folder rules'
// own), `unexpected` "Folder selection is unavailable.".
Result<std::string> accept_picked_folder(FolderSelection& selection, const PickedFolder& picked);

// The allowed-destination rule: the candidate (the destination, else the zel
// root) must pass the folder rules and equal the zel root or the folder last
// picked. Answers the normalised candidate.
Result<std::string> check_chosen_folder(const DestinationRoots& roots, const std::optional<std::string>& destination);
Result<std::string> check_chosen_folder(ApiState& state, const std::optional<std::string>& destination);

// The prepared folder's final path after links, without an extended-length
// prefix, as the server is told it; it must be Unicode and pass the folder
// rules.
Result<std::string> resolve_download_destination(const PreparedFolder& folder);

}  // namespace korvelin
