#!/usr/bin/env bash
# Installs a build into a scratch prefix (cmake --install) and checks that each file a system
# needs is there and valid: the programs, the desktop entry, the icons, the AppStream metadata and
# the manual pages. The validators run when they are installed (desktop-file-utils, appstream,
# man-db: scripts/install-deps.sh installs them); a file they reject fails the test.
#   tests/install/install-test.sh BUILD_DIR [PART...]
# PART names what the build made: window, cli, png-icons (the PNG sizes need rsvg-convert at
# configure time). Rows of other parts are not expected. CMAKE names cmake (default: from PATH).
set -uo pipefail

# One row per installed file: the part that installs it, the check, the path under the prefix.
#   program   an executable file
#   desktop   desktop-file-validate; its Exec= program and Icon= SVG are installed too
#   service   a Dolphin service menu: desktop-file-validate on it read as an application (the
#             validator knows no service menus), executable; each action runs the window with a
#             built-in preset, its Icon= installed
#   nemo      a Nemo action: its keys, running the window with a built-in preset
#   metainfo  appstreamcli validate --pedantic --no-net
#   man       a gzip-compressed manual page that man renders without a warning
#   png:N     an N x N PNG
#   file      present and not empty
expected=(
  "cli        program   bin/quillmere-cli"
  "window     program   bin/quillmere"
  "window     desktop   share/applications/io.github.quillmere.Quillmere.desktop"
  "window     service   share/kio/servicemenus/io.github.quillmere.Quillmere.desktop"
  "window     nemo      share/nemo/actions/quillmere-email.nemo_action"
  "window     nemo      share/nemo/actions/quillmere-web.nemo_action"
  "window     nemo      share/nemo/actions/quillmere-thumbnails.nemo_action"
  "window     metainfo  share/metainfo/io.github.quillmere.Quillmere.metainfo.xml"
  "window     file      share/icons/hicolor/scalable/apps/io.github.quillmere.Quillmere.svg"
  "png-icons  png:16    share/icons/hicolor/16x16/apps/io.github.quillmere.Quillmere.png"
  "png-icons  png:32    share/icons/hicolor/32x32/apps/io.github.quillmere.Quillmere.png"
  "png-icons  png:48    share/icons/hicolor/48x48/apps/io.github.quillmere.Quillmere.png"
  "png-icons  png:64    share/icons/hicolor/64x64/apps/io.github.quillmere.Quillmere.png"
  "png-icons  png:128   share/icons/hicolor/128x128/apps/io.github.quillmere.Quillmere.png"
  "png-icons  png:256   share/icons/hicolor/256x256/apps/io.github.quillmere.Quillmere.png"
  "window     man       share/man/man1/quillmere.1.gz"
  "window     file      share/quillmere/translations/quillmere_de.qm"
  "cli        man       share/man/man1/quillmere-cli.1.gz"
  "cli        file      share/bash-completion/completions/quillmere-cli"
  "cli        file      share/zsh/vendor-completions/_quillmere-cli"
  "cli        file      share/fish/vendor_completions.d/quillmere-cli.fish"
)

[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [PART...]" >&2; exit 2; }
build=$1
shift
parts=" $* "

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "note: $1 is not installed; not run" >&2
  return 1
}

# The width and height stored in a PNG's header, "W x H".
png_size() {
  local b
  read -ra b < <(od -An -v -tu1 -j16 -N8 "$1")
  [[ ${#b[@]} -eq 8 ]] || return 1
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] )) x $(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

check_desktop() {
  local file=$1 path=$2 program icon
  if have desktop-file-validate; then
    desktop-file-validate "$file" >&2 || fail "$path: desktop-file-validate rejects it"
  fi
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$file")
  [[ -n $program && -x $prefix/bin/$program ]] || fail "$path: Exec= names '$program', not an installed program"
  icon=$(sed -n 's/^Icon=//p' "$file")
  [[ -n $icon && -f $prefix/share/icons/hicolor/scalable/apps/$icon.svg ]] ||
    fail "$path: Icon= names '$icon', not an installed icon"
}

# The presets a fresh configuration starts with, as the command line lists them (when it was
# built); the file managers' entries may name only these.
built_in_presets() {
  [[ -x $prefix/bin/quillmere-cli ]] || return 0
  XDG_CONFIG_HOME=$prefix/config "$prefix/bin/quillmere-cli" --list-presets 2>/dev/null | sed -n 's/^\([^ :]*\).*/\1/p'
}

# Each Exec= line of a file-manager entry: the window with a built-in preset and the selection.
check_preset_execs() {
  local file=$1 path=$2 presets line name
  presets=" $(built_in_presets | tr '\n' ' ') "
  while IFS= read -r line; do
    [[ $line =~ ^quillmere\ --preset\ ([^ ]+)\ %F$ ]] || { fail "$path: Exec=$line is not 'quillmere --preset NAME %F'"; continue; }
    name=${BASH_REMATCH[1]}
    [[ $presets == "  " || $presets == *" $name "* ]] || fail "$path: '$name' is no built-in preset (${presets# })"
  done < <(sed -n 's/^Exec=//p' "$file")
  [[ -x $prefix/bin/quillmere ]] || fail "$path: the window program is not installed"
}

check_service_menu() {
  local file=$1 path=$2 copy icon
  [[ -x $file ]] || fail "$path: not executable (Dolphin skips it under ~/.local)"
  grep -q '^Type=Service$' "$file" || fail "$path: not Type=Service"
  grep -q '^X-KDE-Submenu=Shrink with Quillmere$' "$file" || fail "$path: no 'Shrink with Quillmere' submenu"
  if have desktop-file-validate; then
    copy=$prefix/service-menu-as-application.desktop
    sed 's/^Type=Service$/Type=Application\nExec=quillmere %F/' "$file" >"$copy"
    desktop-file-validate "$copy" >&2 || fail "$path: desktop-file-validate rejects it"
  fi
  [[ $(grep -c '^\[Desktop Action ' "$file") -eq 3 ]] || fail "$path: not one action per built-in preset"
  while IFS= read -r icon; do
    [[ -f $prefix/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "$path: Icon= names '$icon', not an installed icon"
  done < <(sed -n 's/^Icon=//p' "$file")
  check_preset_execs "$file" "$path"
}

check_nemo_action() {
  local file=$1 path=$2 key
  [[ $(grep -v '^[[:space:]]*\(#\|$\)' "$file" | head -n1) == "[Nemo Action]" ]] || fail "$path: does not start with [Nemo Action]"
  for key in Name Exec Selection; do
    grep -q "^$key=." "$file" || fail "$path: no $key="
  done
  grep -q '^Name=Shrink with Quillmere: ' "$file" || fail "$path: not named 'Shrink with Quillmere: PRESET'"
  grep -q '^\(Mimetypes\|Extensions\)=.' "$file" || fail "$path: neither Mimetypes= nor Extensions="
  check_preset_execs "$file" "$path"
}

check_man() {
  local file=$1 path=$2 warnings
  gzip -t "$file" 2>/dev/null || { fail "$path: not gzip-compressed"; return; }
  have man || return
  # man prints groff's complaints on stderr; the page itself goes to /dev/null.
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "$path: man cannot render it"
  [[ -z $warnings ]] || fail "$path: man warns: $warnings"
}

echo "install-test: cmake --install $build --prefix $prefix"
env -u DESTDIR "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null || {
  echo "FAIL: cmake --install failed" >&2
  exit 1
}

checked=0
for row in "${expected[@]}"; do
  read -r part check path <<<"$row"
  [[ $parts == *" $part "* ]] || continue
  file=$prefix/$path
  checked=$((checked + 1))
  if [[ ! -s $file ]]; then
    fail "$path: not installed (or empty)"
    continue
  fi
  case $check in
    program) [[ -x $file ]] || fail "$path: not executable" ;;
    desktop) check_desktop "$file" "$path" ;;
    service) check_service_menu "$file" "$path" ;;
    nemo) check_nemo_action "$file" "$path" ;;
    metainfo)
      if have appstreamcli; then
        appstreamcli validate --pedantic --no-net "$file" >&2 || fail "$path: appstreamcli validate rejects it"
      fi
      ;;
    man) check_man "$file" "$path" ;;
    png:*)
      size=$(png_size "$file")
      [[ $size == "${check#png:} x ${check#png:}" ]] || fail "$path: ${size:-not a PNG}, not ${check#png:} x ${check#png:}"
      ;;
    file) ;;
    *) fail "$path: unknown check '$check' in the table" ;;
  esac
done

[[ $checked -gt 0 ]] || fail "no part of the table applies to the parts given: $*"
if [[ $failures -gt 0 ]]; then
  echo "install-test: $failures of $checked files failed" >&2
  exit 1
fi
echo "install-test: $checked files installed and valid"
