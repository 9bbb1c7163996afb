#!/bin/sh
# tests/mounted-fs.sh setup|cleanup DIR [BIN]: the file systems of the INI
# module's fault tests. DIR/refusing is a folder that refuses new files while
# its file can still be written (chattr +i); DIR/smallfs is a small tmpfs for
# a test to fill, with such a folder inside. With BIN (the build's bin
# folder) also those of the program's own: DIR/managed, VESK.EXE in a folder
# that refuses new files (a managed installation), and DIR/savefs, a small
# tmpfs holding VESK.EXE, for a save on a full disk. Both need root: without it the setup
# makes what it can and says so, and the tests that need the rest skip. A
# marker in DIR says what is ready. DIR lives outside the build tree, so an
# interrupted run leaves nothing there that cannot be removed.
set -u
action=${1:?usage: mounted-fs.sh setup|cleanup DIR}
dir=${2:?usage: mounted-fs.sh setup|cleanup DIR}
bin=${3:-}

cleanup() {
  chattr -i "$dir/refusing" "$dir/smallfs/refusing" "$dir/managed" 2>/dev/null
  for fs in smallfs savefs; do
    if mountpoint -q "$dir/$fs" 2>/dev/null; then
      umount "$dir/$fs" || { echo "mounted-fs: $dir/$fs cannot be unmounted"; exit 1; }
    fi
  done
  rm -rf "$dir"
}

case $action in
setup)
  cleanup
  mkdir -p "$dir/refusing" "$dir/smallfs"
  printf '[VESK]\r\n' >"$dir/refusing/VESK.ini"
  if chattr +i "$dir/refusing" 2>/dev/null; then
    touch "$dir/refusing.ready"
  else
    echo "mounted-fs: chattr +i failed (needs root): no folder that refuses new files"
  fi
  if mount -t tmpfs -o size=256k,mode=0777 vesk-smallfs "$dir/smallfs" 2>/dev/null; then
    touch "$dir/smallfs.ready"
    mkdir "$dir/smallfs/refusing"
    printf '[VESK]\r\n' >"$dir/smallfs/refusing/VESK.ini"
    chattr +i "$dir/smallfs/refusing" 2>/dev/null && touch "$dir/smallfs-refusing.ready"
  else
    echo "mounted-fs: no tmpfs could be mounted (needs root): no full disk"
  fi
  if [ -n "$bin" ]; then
    mkdir -p "$dir/managed" "$dir/savefs"
    cp "$bin/VESK.EXE" "$dir/managed/" && : >"$dir/managed/VESK.ini"
    if chattr +i "$dir/managed" 2>/dev/null; then
      touch "$dir/managed.ready"
    else
      echo "mounted-fs: chattr +i failed (needs root): no managed installation"
    fi
    if mount -t tmpfs -o size=2m,mode=0777 vesk-savefs "$dir/savefs" 2>/dev/null; then
      cp "$bin/VESK.EXE" "$dir/savefs/" && : >"$dir/savefs/VESK.ini" && touch "$dir/savefs.ready"
    else
      echo "mounted-fs: no tmpfs could be mounted (needs root): no full disk for the program"
    fi
  fi
  ;;
cleanup)
  cleanup
  ;;
*)
  echo "usage: mounted-fs.sh setup|cleanup DIR" >&2
  exit 2
  ;;
esac
exit 0
