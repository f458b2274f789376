#!/bin/bash
# Benchmark of the MP3 kit: music-like signals from sox and espeak-ng speech
# (over ten minutes of 44.1 kHz audio), encoded by lame at the usual
# settings, plus any MP3s given as arguments (e.g. a corpus folder's files).
# Prints packed size as % of the original next to xz -9 and 7z -mx=9,
# single-thread pack/unpack throughput and peak memory.
# Needs: sox, espeak-ng, lame, xz-utils, p7zip-full.
# Usage: run_bench.sh [build-dir] [extra.mp3 ...]
set -euo pipefail
BUILD=${1:-/work/build-tarnmp3}
shift || true
BENCH="$BUILD/kits/tarnmp3/tarnmp3_bench"
WORK=${TARNMP3_BENCH_DIR:-/tmp/tarnmp3_bench}
mkdir -p "$WORK/wav" "$WORK/mp3"
[ -x "$BENCH" ] || { echo "build tarnmp3_bench first (cmake --build $BUILD --target tarnmp3_bench)"; exit 1; }

make_music() {  # name seconds synth-args...
    local name=$1 secs=$2; shift 2
    [ -f "$WORK/wav/$name.wav" ] && return
    sox -n -r 44100 -c 2 -b 16 "$WORK/wav/$name.part.wav" synth "$secs" "$@" \
        tremolo 2.5 35 chorus 0.6 0.9 50 0.4 0.25 2 -t reverb 40 gain -n -3
    mv "$WORK/wav/$name.part.wav" "$WORK/wav/$name.wav"
}

# Five chord pieces of one minute each, different timbres and textures.
make_music chords-pluck 60 pluck C3 pluck E3 pluck G3 pluck B3
make_music chords-saw 60 sawtooth A2 sawtooth C#3 sawtooth E3 sine A4
make_music bells-square 60 square D3 sine F#4 sine A4 trapezium D5
make_music pad-noise 60 pinknoise sine 196 sine 247 sine 294
make_music sweep-mix 60 sine 100-4000 triangle 3000-200 pluck G2

# About six minutes of speech in two voices.
SPEECH_TEXT="$WORK/speech.txt"
if [ ! -f "$SPEECH_TEXT" ]; then
    for i in $(seq 1 12); do
        echo "Paragraph $i. The quick brown fox jumps over the lazy dog while the committee reviews the"
        echo "quarterly figures, which show that careful compression of audio data can save a surprising"
        echo "amount of space without losing a single bit. Number $((i * 37)) follows number $((i * 11))."
        echo "Meanwhile, in a small village by the sea, fishermen mend their nets and talk about the weather."
    done > "$SPEECH_TEXT"
fi
for voice in en-us en-gb; do
    out="$WORK/wav/speech-$voice.wav"
    [ -f "$out" ] && continue
    espeak-ng -v "$voice" -s 150 -f "$SPEECH_TEXT" -w "$WORK/wav/raw-$voice.wav"
    sox "$WORK/wav/raw-$voice.wav" -r 44100 -c 2 "$out"
done

SETTINGS=(
    "cbr128:-b 128"
    "cbr192:-b 192"
    "cbr320:-b 320"
    "v0:-V 0"
    "v2:-V 2"
    "v5:-V 5"
    "mono96:-m m -b 96"
    "joint160:-m j -b 160"
    "crc128:-b 128 -p"
    "nores128:-b 128 --nores"
    "v2-crc-nores:-V 2 -p --nores"
)
jobs=()
for wav in "$WORK"/wav/chords-*.wav "$WORK"/wav/bells-*.wav "$WORK"/wav/pad-*.wav "$WORK"/wav/sweep-*.wav "$WORK"/wav/speech-*.wav; do
    base=$(basename "$wav" .wav)
    for s in "${SETTINGS[@]}"; do
        name=${s%%:*}
        opts=${s#*:}
        mp3="$WORK/mp3/$base-$name.mp3"
        [ -f "$mp3" ] || jobs+=("lame --quiet $opts $wav $mp3")
    done
done
if [ ${#jobs[@]} -gt 0 ]; then
    printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -I{} sh -c '{}'
fi

audio_seconds=0
for wav in "$WORK"/wav/chords-*.wav "$WORK"/wav/bells-*.wav "$WORK"/wav/pad-*.wav "$WORK"/wav/sweep-*.wav "$WORK"/wav/speech-*.wav; do
    audio_seconds=$(echo "$audio_seconds + $(soxi -D "$wav")" | bc)
done

# summarize LABEL FILE...: the kit's figures and xz/7z over the same files.
summarize() {
    local label=$1; shift
    local files=("$@") total=0 xz_total=0 sz_total=0 size xz_size sz_size
    echo "== $label: ${#files[@]} files"
    /usr/bin/time -v "$BENCH" "${files[@]}" 2> "$WORK/time.txt" | tee "$WORK/tarnmp3.txt" || true
    local peak
    peak=$(grep 'Maximum resident' "$WORK/time.txt" | awk '{print $NF}')
    for f in "${files[@]}"; do
        size=$(stat -c %s "$f")
        xz_size=$(xz -9 -c "$f" | wc -c)
        rm -f "$WORK/one.7z"
        7z a -mx=9 "$WORK/one.7z" "$f" >/dev/null
        sz_size=$(stat -c %s "$WORK/one.7z")
        total=$((total + size)); xz_total=$((xz_total + xz_size)); sz_total=$((sz_total + sz_size))
    done
    local packed_pct
    packed_pct=$(grep '^TOTAL' "$WORK/tarnmp3.txt" | sed 's/.*packed files \([0-9.]*\)%.*/\1/')
    {
        echo "SUMMARY $label: ${#files[@]} files, $total bytes"
        printf "  tarnmp3   %6s%%\n" "$packed_pct"
        printf "  xz -9     %6.2f%%\n" "$(echo "100 * $xz_total / $total" | bc -l)"
        printf "  7z -mx=9  %6.2f%%\n" "$(echo "100 * $sz_total / $total" | bc -l)"
        echo "  $(grep '^THROUGHPUT' "$WORK/tarnmp3.txt")"
        echo "  peak memory of the benchmark process: $((peak / 1024)) MiB"
    } >> "$WORK/summary.txt"
}

rm -f "$WORK/summary.txt"
echo "lame set from $audio_seconds s of audio" > "$WORK/summary.txt"
summarize "lame set" "$WORK"/mp3/*.mp3
if [ $# -gt 0 ]; then summarize "extra files" "$@"; fi
echo
cat "$WORK/summary.txt"
