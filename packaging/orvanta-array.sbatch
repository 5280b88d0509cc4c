#!/bin/bash
# One shard of an Orvanta batch per task of a Slurm job array. Each task takes the job
# file's lines K modulo SHARDS, skips the pictures that exist already (--resume), so a
# task that was preempted or cancelled takes only what is missing when it runs again,
# and writes its own report (JSON Lines) beside the pictures.
#
#   sbatch --array=0-7 orvanta-array.sbatch JOBS.csv OUT 8 [options of orvanta batch]
#   sbatch --array=3 orvanta-array.sbatch JOBS.csv OUT 8 ...   # task 3 once more
#
# SHARDS is the array's size, given once more because a resubmitted task alone must take
# the same lines. ORVANTA names the program when it is not "orvanta" on the PATH.
#SBATCH --job-name=orvanta
#SBATCH --cpus-per-task=2
#SBATCH --mem=4G
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail
jobs=${1:?the job file (CSV)}
out=${2:?the output folder}
shards=${3:?the number of shards: the size of the array}
shift 3
mkdir -p "$out"
exec "${ORVANTA:-orvanta}" batch "$jobs" -o "$out" --shard "$SLURM_ARRAY_TASK_ID/$shards" \
  --resume --report "$out/report-$SLURM_ARRAY_TASK_ID.jsonl" "$@"
