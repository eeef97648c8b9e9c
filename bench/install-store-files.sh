#!/bin/sh
# What an update costs beside a store's own files: the real sh installer installs a 30 MB release
# into a program folder that holds only the program, and into one that also holds 2 GB of the
# store's files (a folder of large files, as on a desktop). The installer never lists, copies or
# backs up the store's files, so both take the same time; the temporary folder's peak is the
# release plus the backup of the program's own entries. hyperfine times both in one run (each run
# on a freshly made folder); a sampler records the temporary folder's peak size.
#
#   bench/install-store-files.sh [RUNS]     (default 5; build folder: build/bench-install, Release)
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-5}
BUILD=${HB_BENCH_BUILD:-build/bench-install}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" -j2 install_script_bench >/dev/null
TOOL="$BUILD/bench/install_script_bench"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hb-install-bench-XXXXXX")
trap 'pkill -f "$WORK/" 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM

# The release and the old program: a program file and 30 MB of the program's own files.
mkdir -p "$WORK/release/lib" "$WORK/old/lib"
printf '#!/bin/sh\nexec sleep 30\n' >"$WORK/release/hallBoard"
printf '#!/bin/sh\nexec sleep 30\n' >"$WORK/old/hallBoard"
chmod +x "$WORK/release/hallBoard" "$WORK/old/hallBoard"
head -c 30000000 /dev/urandom >"$WORK/release/lib/data.bin"
head -c 30000000 /dev/urandom >"$WORK/old/lib/data.bin"
printf '{}' >"$WORK/release/manifest.json"
# The store's 2 GB: 16 files of 128 MB, allocated on the disk.
mkdir -p "$WORK/store/store files"
for i in $(seq 1 16); do fallocate -l 128M "$WORK/store/store files/$i.bin"; done

# prepare KIND: a fresh program folder (with the store's files for "store") and a fresh attempt.
cat >"$WORK/prepare" <<PREP
#!/bin/sh
set -e
pkill -f "$WORK/dst/" 2>/dev/null || :
rm -rf "$WORK/dst" "$WORK/tmp"
mkdir -p "$WORK/dst" "$WORK/tmp"
cp -a "$WORK/old/." "$WORK/dst/"
[ "\$1" = empty ] || ln "$WORK/store/store files/"* "$WORK/dst/" 2>/dev/null || cp -a "$WORK/store/store files/." "$WORK/dst/"
cp -a "$WORK/release" "$WORK/tmp/HallBoard-stage-b"
: >"$WORK/tmp/HallBoard-b.zip"
"$TOOL" "$WORK/tmp/HallBoard-stage-b" "$WORK/dst" "$WORK/tmp/HallBoard-backup-b" "$WORK/tmp/HallBoard-b.zip" b "$WORK/tmp/HallBoard-install-b.sh" "$WORK/log.txt"
PREP
chmod +x "$WORK/prepare"

echo "store files in the program folder: $(du -sh "$WORK/store" | cut -f1)"
hyperfine --runs "$RUNS" \
  --prepare "$WORK/prepare empty" -n "program folder with the program only" "sh $WORK/tmp/HallBoard-install-b.sh" \
  --prepare "$WORK/prepare store" -n "program folder with 2 GB of store files" "sh $WORK/tmp/HallBoard-install-b.sh"

# The temporary folder's peak during one install beside the store's files.
"$WORK/prepare" store
peak=0
sh "$WORK/tmp/HallBoard-install-b.sh" &
script=$!
while kill -0 "$script" 2>/dev/null; do
  now=$(du -sb "$WORK/tmp" 2>/dev/null | cut -f1)
  [ "${now:-0}" -gt "$peak" ] && peak=$now
  sleep 0.05
done
release=$(du -sb "$WORK/release" | cut -f1)
own=$(du -sb "$WORK/old" | cut -f1)
echo "temporary folder peak: $peak bytes (release $release + backup of the program's own entries $own = $((release + own)))"
grep -c "UPDATE_INSTALLED 新版本已在运行" "$WORK/log.txt" | sed 's/^/installs that ended with the new program running: /'
