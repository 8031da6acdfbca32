# A one-node Slurm cluster on this machine, for the tests and benchmarks
# that need one: sourced, then start_slurm FOLDER starts munged, slurmctld
# and slurmd with everything in FOLDER, exports SLURM_CONF, and stops them by
# their pids when the shell exits (the folder is removed then too). Root only.

slurm_pids=()
stop_slurm() {
  for pid in "${slurm_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${slurm_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  slurm_pids=()
  rm -rf "$slurm_work"
}

start_slurm() {  # folder
  slurm_work=$1
  trap stop_slurm EXIT
  local work=$1
  # Munge with a fresh key and a socket of its own.
  dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
  chmod 400 "$work/munge.key"
  munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.socket" \
    --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge.seed" >/dev/null 2>&1 &
  slurm_pids+=($!)
  # One node, localhost, with this machine's CPUs and memory; ports of our own.
  mkdir -p "$work/state" "$work/spool"
  local memory=$(( $(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1024 - 512 ))
  cat >"$work/slurm.conf" <<CONF
ClusterName=mirvanetest
SlurmctldHost=localhost
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
SlurmctldPort=47817
SlurmdPort=47818
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
ReturnToService=2
MpiDefault=none
MinJobAge=3600
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$work/slurm.conf
  for _ in $(seq 50); do [ -S "$work/munge.socket" ] && break; sleep 0.1; done
  slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 150); do
    scontrol show node localhost 2>/dev/null | grep -q 'State=IDLE' && return 0
    sleep 0.2
  done
  return 1
}
