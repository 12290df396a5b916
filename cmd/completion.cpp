#include <algorithm>
#include <vector>

#include "cmd/handlers.h"
#include "cmd/tree.h"
#include "pkg/text/text.h"

namespace quellon::cmd {
namespace {

// The path of a node as the script sees it: the command words after "quellon", each after a
// blank ("" for the root, " kmod unrm" for `quellon kmod unrm`).
std::string ScriptPath(size_t node) {
  std::string path = CommandPath(node);
  return path.substr(Tree()[kRoot].name().size());
}

std::vector<std::string_view> ListedNames(size_t node) {
  std::vector<std::string_view> names;
  ForEachChild(node, [&](size_t child) {
    if (!Tree()[child].hidden()) names.push_back(Tree()[child].name());
  });
  std::sort(names.begin(), names.end());
  return names;
}

void AppendWords(std::string& out, std::span<const std::string_view> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += '"';
    out += words[i];
    out += '"';
  }
}

void AppendCase(std::string& out, size_t node, std::span<const std::string_view> words) {
  out += "        \"";
  out += ScriptPath(node);
  out += "\") __quellon_list=(";
  AppendWords(out, words);
  out += ") ;;\n";
}

// One case per node with listed children, reached through listed children only.
void AppendChildCases(std::string& out, size_t node) {
  std::vector<std::string_view> names = ListedNames(node);
  if (names.empty()) return;
  AppendCase(out, node, names);
  ForEachChild(node, [&](size_t child) {
    if (!Tree()[child].hidden()) AppendChildCases(out, child);
  });
}

void AppendArgumentCases(std::string& out, size_t node) {
  ForEachChild(node, [&](size_t child) {
    if (Tree()[child].hidden()) return;
    if (Tree()[child].offered.size > 0) AppendCase(out, child, Tree()[child].offered.span());
    AppendArgumentCases(out, child);
  });
}

constexpr std::string_view kHead =
    R"(# bash completion for quellon                             -*- shell-script -*-
# Install: quellon completion bash > /etc/bash_completion.d/quellon

# The listed subcommands of the command whose words (after "quellon") are $1.
__quellon_children()
{
    case "$1" in
)";

constexpr std::string_view kMiddle = R"(        *) __quellon_list=() ;;
    esac
}

# The words offered for the first argument of the command whose words are $1.
__quellon_arguments()
{
    case "$1" in
)";

constexpr std::string_view kTail = R"(        *) __quellon_list=() ;;
    esac
}

_quellon()
{
    local cur="${COMP_WORDS[COMP_CWORD]}" path="" word name i
    local -i stopped=0 flagsEnded=0 args=0 found
    local -a __quellon_list=()
    COMPREPLY=()

    # Walk the words before the cursor like the command does: flags are skipped, "--" ends
    # them, and the first word that names no subcommand ends the search.
    for (( i = 1; i < COMP_CWORD; i++ )); do
        word="${COMP_WORDS[i]}"
        if (( ! flagsEnded )); then
            case "$word" in
                --) flagsEnded=1; stopped=1; continue ;;
                -?*) continue ;;
            esac
        fi
        found=0
        if (( ! stopped )); then
            __quellon_children "$path"
            for name in "${__quellon_list[@]}"; do
                [[ "$name" == "$word" ]] && found=1
            done
        fi
        if (( found )); then
            path+=" $word"
        else
            stopped=1
            args+=1
        fi
    done

    __quellon_list=()
    (( stopped )) || __quellon_children "$path"
    if (( ${#__quellon_list[@]} == 0 && args == 0 )); then
        __quellon_arguments "$path"
    fi
    for word in "${__quellon_list[@]}"; do
        [[ "$word" == "$cur"* ]] && COMPREPLY+=("$word")
    done
    return 0
}

if [[ $(type -t compopt) = "builtin" ]]; then
    complete -o default -F _quellon quellon
else
    complete -o default -o nospace -F _quellon quellon
fi
)";

}  // namespace

std::string BashCompletionScript() {
  std::string out(kHead);
  AppendChildCases(out, kRoot);
  out += kMiddle;
  AppendArgumentCases(out, kRoot);
  out += kTail;
  return out;
}

// Writes the script for the whole tree, whichever shell word selected it.
void completionRun(const Arguments&) {
  std::string script = BashCompletionScript();
  text::Write(script);
  text::FlushOutput();
}

}  // namespace quellon::cmd
