# SPDX-License-Identifier: Apache-2.0
# ppm_round_trip WORK TAV_PPM TAV PICTURE_COMPARE: a program built from examples/tav_ppm.c
# against the C interface must write the same .tav files as `tav c` and decode them to the
# pixels of `tav d`, at both subsamplings and with the post-filter. Sourced by the tests.
# grep -q in a pipeline stops reading at its first match, and under pipefail the writer's
# broken pipe then fails the pipeline: has reads its input to the end.
has() { grep "$@" >/dev/null; }

ppm_round_trip() {
  local work=$1 example=$2 tav=$3 compare=$4
  # A 61 x 37 picture with edges and gradients, as a binary PPM.
  LC_ALL=C awk 'BEGIN {
    printf "P6\n61 37\n255\n"
    for (y = 0; y < 37; y++)
      for (x = 0; x < 61; x++)
        printf "%c%c%c", (x * 4) % 256, (y * 7 + x) % 256, ((int(x / 8) + int(y / 8)) % 2) * 200 + 20
  }' >"$work/in.ppm"
  local switches
  for switches in "-q200" "-q500 -s"; do
    # shellcheck disable=SC2086  # the switches are words
    "$example" e $switches "$work/in.ppm" "$work/c.tav"
    # shellcheck disable=SC2086
    "$tav" c $switches "$work/in.ppm" "$work/tav.tav" >/dev/null 2>&1
    cmp "$work/c.tav" "$work/tav.tav" || { echo "encode $switches differs from tav c" >&2; return 1; }
    local filter
    for filter in "" "-f"; do
      # shellcheck disable=SC2086
      "$example" d $filter "$work/c.tav" "$work/c.ppm"
      # shellcheck disable=SC2086
      "$tav" d $filter "$work/c.tav" "$work/tav.bmp" >/dev/null 2>&1
      "$compare" "$work/tav.bmp" "$work/c.ppm" "$work/c.tav" | has 'PSNR inf' ||
        { echo "decode $switches $filter differs from tav d:" >&2;
          "$compare" "$work/tav.bmp" "$work/c.ppm" "$work/c.tav" >&2; return 1; }
    done
  done
}
