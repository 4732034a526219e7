# Sourced by the scripts that run apt-get. A freshly booted Debian machine often has
# unattended-upgrades holding the package manager's lock for minutes: wait for it, saying so,
# rather than fail at once. `apt-get install` waits by itself with DPkg::Lock::Timeout; `apt-get
# update` takes the lists' lock without waiting, hence the look at /proc/locks first.
apt_lock_wait=600
apt_options=(-o "DPkg::Lock::Timeout=$apt_lock_wait")

# The process that holds one of apt's or dpkg's locks, if any.
apt_lock_holder() {
  local f ino
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
    /var/cache/apt/archives/lock; do
    [ -e "$f" ] || continue
    ino=$(stat -c %i "$f")
    # "N: POSIX ADVISORY WRITE pid maj:min:inode start end"; "->" marks a waiter.
    awk -v ino="$ino" '$2 != "->" { n = split($6, id, ":"); if (id[n] == ino) { print $5; exit } }' \
      /proc/locks 2>/dev/null
  done | head -n 1
}

wait_for_apt_lock() {
  local holder waited=0 said=
  while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
    if [ -z "$said" ]; then
      echo "Waiting for another package manager to finish (process $holder," \
        "$(cat "/proc/$holder/comm" 2>/dev/null || echo gone)), at most ${apt_lock_wait} s..." >&2
      said=1
    fi
    if [ "$waited" -ge "$apt_lock_wait" ]; then
      echo "The package manager's lock is still held by process $holder; try again later." >&2
      return 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
  [ -z "$said" ] || echo "The package manager is free again." >&2
}
