# Shared by the scripts: install missing Debian packages, find the source
# tree, pick a parallelism that suits the machine (ZEL_JOBS, when set,
# wins), and look for sanitizer reports that no test took up.

ZEL_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZEL_JOBS=${ZEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Packages every build and test needs: compiler and build tools, the test
# and benchmark frameworks, the libraries the system calls, and the
# programs end-to-end tests start (slapd for LDAP logon), and Python for the
# checks over the source tree (scripts/check_tree).
ZEL_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev zlib1g-dev libsqlite3-dev libldap-dev libcrypt-dev
  slapd ldap-utils
)

zel_install_packages() {
  local missing=()
  for p in "${ZEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  # slapd asks questions on install; take its defaults.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Each test program has the processes its tests fork or run write their
# sanitizer reports to files of their own, one directory per program run
# under the build's testtmp/ (tests/testenv.h), and fails the running test
# on any it finds. A process that outlived its test program reports after
# that program's last look: the directories are removed before a run and
# looked at after it, and any report found fails the run.
zel_clear_sanitizer_reports() {
  rm -rf "$1"/testtmp/sanitizer.*
}

zel_check_sanitizer_reports() {
  local reports
  reports=$(find "$1"/testtmp -path '*/sanitizer.*/report.*' -type f 2>/dev/null | sort)
  [ -z "$reports" ] && return 0
  echo "sanitizer reports that no test took up:"
  local r
  for r in $reports; do
    echo "== $r"
    cat "$r"
  done
  return 1
}
