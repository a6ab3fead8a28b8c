#!/usr/bin/env bash
# kinepost-cli batch under Slurm: starts a one-node cluster of its own on
# this machine (munged, slurmctld and slurmd as root, everything in a
# temporary folder, on ports of its own), submits the batch script as a
# 4-task job array over a batch of real-data jobs, and compares every output
# byte for byte with the same job run alone by kinepost-cli. The daemons are
# stopped by their process ids at the end, also when a check fails.
#
#   slurm_batch_test.sh KINEPOST_CLI SOURCE_DIR [DATA_DIR]
#
# Exits 77 (reported as skipped) with a message when Slurm cannot start
# here: not root, packages missing (apt-get install slurm-wlm munge), or
# the daemons do not come up; also when the shared data is missing.
set -uo pipefail
cli=$(realpath "$1")
src=$(realpath "$2")
data=${KINEPOST_DATA_DIR:-${3:-$src/../shared/data}}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "the test Slurm cluster needs root (munged, slurmd)"
for program in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
  command -v "$program" >/dev/null || skip "$program missing (apt-get install slurm-wlm munge)"
done
a1=$data/A1_aalborg_8m_2001247
b1=$data/B1_ebre_bell_115km_2002030
c7=$data/C7_bahr_2004162_1h_nav
for f in "$a1/site247j.01o" "$a1/site24~1.01o" "$b1/bell030a.02o" "$b1/ebre030a.02o" \
         "$b1/brdc0300.02n" "$c7/bahr1620.04o"; do
  [ -f "$f" ] || skip "receiver data not found: $f (set KINEPOST_DATA_DIR)"
done

work=$(mktemp -d /tmp/kinepost-slurm-test.XXXXXX)
chmod 700 "$work"
pids=()
cleanup() {
  # Jobs first (their step daemons belong to no one else), then the daemons.
  if [ -n "${SLURM_CONF:-}" ] && [ ${#pids[@]} -gt 0 ]; then
    scancel --quiet --full "--name=kinepost-batch" >/dev/null 2>&1 || true
    sleep 0.5
  fi
  # slurmd, then slurmctld, then munged (which the other two still talk to).
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
    kill "${pids[k]}" 2>/dev/null
    for _ in $(seq 100); do kill -0 "${pids[k]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[k]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # a timeout of ctest stops the daemons too

# Ports of this run: two free ones from a range beside the usual 6817/6818.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
base=$((20000 + ($$ % 20000)))
while ! port_free "$base" || ! port_free $((base + 1)); do base=$((base + 2)); done
ctld_port=$base
slurmd_port=$((base + 1))

# munge with its own key and socket
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/out"
mungekey --create --keyfile="$work/munge/munge.key" >/dev/null 2>&1 ||
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 600 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" >"$work/munge/stdout.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || skip "munged did not start: $(tail -3 "$work/munge/munged.log" "$work/munge/stdout.log" 2>/dev/null)"

cpus=$(nproc)
memory=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
node=kpnode
export SLURM_CONF=$work/slurm.conf
: >"$work/plugstack.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=kinepost-test
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$(hostname -s) CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.stdout" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" >"$work/slurmd.stdout" 2>&1 &
pids+=($!)
up=0
for _ in $(seq 100); do
  if [ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" = idle ]; then up=1; break; fi
  sleep 0.2
done
if [ $up -ne 1 ]; then
  skip "the test Slurm cluster did not come up: $(tail -5 "$work/slurmctld.log" "$work/slurmd.log" 2>/dev/null)"
fi
echo "Slurm cluster up: node $node, $cpus CPUs, ports $ctld_port/$slurmd_port"

# The jobs: every mode on the three real-data sets, two of them failing on
# purpose (a missing navigation file, a base file that does not exist).
jobs=$work/jobs.csv
cat >"$jobs" <<CSV
rover,navigation,base,output,mode,freq,solution,inst-ar,format,time
$a1/site247j.01o,,"$a1/site24~1.01o",out/a1_kin.pos,kinematic,,,,,
$a1/site247j.01o,,"$a1/site24~1.01o",out/a1_kin_inst.pos,kinematic,,backward,yes,xyz,
$a1/site247j.01o,,"$a1/site24~1.01o",out/a1_static_l1.pos,static,l1,combined,,,gpst
$b1/bell030a.02o,$b1/brdc0300.02n,$b1/ebre030a.02o,out/b1_dgps.pos,dgps,,,,nmea,
$b1/bell030a.02o,$b1/brdc0300.02n,$b1/ebre030a.02o,out/b1_static.pos,static,,combined,,,utc
$c7/bahr1620.04o,,,out/c7_single.pos,single,,,,,
$c7/bahr1620.04o,,,out/c7_single_back.pos,single,,backward,,xyz,
$c7/bahr1620.04o,,,out/c7_single_comb.pos,single,,combined,,,
$c7/bahr1620.04o,$work/none.n,,out/c7_no_nav.pos,single,,,,,
CSV
# The same jobs as single kinepost-cli runs.
local_runs=(
  "-o local/a1_kin.pos $a1/site247j.01o '' $a1/site24~1.01o"
  "--solution backward --inst-ar --format xyz -o local/a1_kin_inst.pos $a1/site247j.01o '' $a1/site24~1.01o"
  "--mode static --freq l1 --solution combined --time gpst -o local/a1_static_l1.pos $a1/site247j.01o '' $a1/site24~1.01o"
  "--mode dgps --format nmea -o local/b1_dgps.pos $b1/bell030a.02o $b1/brdc0300.02n $b1/ebre030a.02o"
  "--mode static --solution combined --time utc -o local/b1_static.pos $b1/bell030a.02o $b1/brdc0300.02n $b1/ebre030a.02o"
  "--mode single -o local/c7_single.pos $c7/bahr1620.04o"
  "--mode single --solution backward --format xyz -o local/c7_single_back.pos $c7/bahr1620.04o"
  "--mode single --solution combined -o local/c7_single_comb.pos $c7/bahr1620.04o"
)
cd "$work" || fail "no work folder"
mkdir -p out local
for run in "${local_runs[@]}"; do
  eval "args=($run)"
  "$cli" "${args[@]}" 2>/dev/null || fail "local run failed: kinepost-cli $run"
done

export KINEPOST_CLI=$cli
if ! timeout 90 sbatch --wait --quiet --array=0-3 --cpus-per-task=2 --output="$work/task_%a.log" \
    --chdir="$work" "$src/scripts/kinepost-batch.sbatch" "$jobs" >"$work/sbatch.log" 2>&1; then
  # the array fails as a whole: the task with the job without navigation
  :
fi
status=0
for task in 0 1 2 3; do
  log=$work/task_$task.log
  [ -f "$log" ] || fail "array task $task wrote no output: $(cat "$work/sbatch.log")"
  grep -q "shard $task/4" "$log" || { echo "task $task did not run shard $task/4:"; cat "$log"; status=1; }
done
for name in a1_kin a1_kin_inst a1_static_l1 b1_dgps b1_static c7_single c7_single_back c7_single_comb; do
  if ! cmp -s "out/$name.pos" "local/$name.pos"; then
    echo "out/$name.pos differs from the single run (or is missing)"
    status=1
  fi
done
# job 9 (index 8, task 0) fails with exit status 4; the other three tasks succeed
grep -Eq "^ +9 +10 4 " task_0.log || { echo "task 0 does not report job 9 with status 4:"; cat task_0.log; status=1; }
for task in 1 2 3; do
  grep -q "jobs: 2 succeeded, 0 failed" "task_$task.log" || { echo "task $task:"; cat "task_$task.log"; status=1; }
done
[ $status -eq 0 ] || fail "see above"
cat task_*.log
echo "PASSED: 9 jobs over a 4-task array, 8 outputs byte-identical to single runs"
