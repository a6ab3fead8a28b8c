#!/bin/bash
# One Slurm job array over a kinepost batch file: each array task runs its
# share of the jobs (every COUNT-th job, starting at its own index) on the
# CPUs the task was given.
#
#   sbatch --array=0-3 --cpus-per-task=8 scripts/kinepost-batch.sbatch jobs.csv
#
# splits jobs.csv into four shares on four nodes (or four slots of one),
# eight jobs at a time in each. Any array range works (--array=1-4, or a
# stepped one such as --array=0-30:10): kinepost-cli reads
# SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN, SLURM_ARRAY_TASK_STEP and
# SLURM_ARRAY_TASK_COUNT itself. Extra arguments are passed on to
# "kinepost-cli batch" (for example -j 2). Relative paths in the jobs file
# are taken from the folder sbatch was started in (Slurm's default working
# folder), which every node must see (a shared file system).
#
# Environment: KINEPOST_CLI, the kinepost-cli to run (default: the one on
# PATH). Each task prints its summary table into its Slurm output file, and
# the task fails (exit status 1) when one of its jobs failed; the others
# still run (--keep-going).
#SBATCH --job-name=kinepost-batch
#SBATCH --output=kinepost-batch-%A_%a.out
#SBATCH --cpus-per-task=4
#SBATCH --ntasks=1
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: sbatch --array=0-(N-1) $0 JOBS.csv [kinepost-cli batch options]" >&2
  exit 2
fi
jobs=$1
shift
exec "${KINEPOST_CLI:-kinepost-cli}" batch "$jobs" --keep-going "$@"
