package tuvra;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * The open or closed state of one device object. Calls run under the read lock, so that they may
 * overlap; closing takes the write lock, so that once a device is stopped no call that began
 * before can move it again.
 */
final class DeviceGuard {
    // How long a stop at exit waits for calls under way before it stops all the same.
    private static final long EXIT_WAIT_SECONDS = 2;

    private final String name;
    private final Runnable stop;
    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    private volatile boolean closed;
    private volatile boolean stopAtExit = true;

    DeviceGuard(String name, Runnable stop) {
        this.name = name;
        this.stop = stop;
        StopAtExit.add(this);
    }

    /** A call of the device; numbers come boxed, which costs nothing beside an exchange. */
    interface Call<T> {
        T call();
    }

    /** Runs a call on the open device; throws IllegalStateException when it is closed. */
    <T> T get(Call<T> call) {
        enter();
        try {
            return call.call();
        } finally {
            lock.readLock().unlock();
        }
    }

    void run(Runnable call) {
        enter();
        try {
            call.run();
        } finally {
            lock.readLock().unlock();
        }
    }

    // Takes the read lock of an open device.
    private void enter() {
        lock.readLock().lock();
        if (closed) {
            lock.readLock().unlock();
            throw new IllegalStateException(name + " is closed");
        }
    }

    /** Stops the device, once; later calls throw IllegalStateException. */
    void close() {
        lock.writeLock().lock();
        try {
            stopOnce();
        } finally {
            lock.writeLock().unlock();
        }
    }

    /** The shutdown hook's close: it does not wait for ever on a call that hangs. */
    void closeAtExit() {
        if (!stopAtExit) {
            return;
        }
        boolean locked = false;
        try {
            locked = lock.writeLock().tryLock(EXIT_WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try {
            stopOnce();
        } finally {
            if (locked) {
                lock.writeLock().unlock();
            }
        }
    }

    void setStopAtExit(boolean on) {
        stopAtExit = on;
    }

    private void stopOnce() {
        if (closed) {
            return;
        }
        closed = true;
        StopAtExit.remove(this);
        stop.run();
    }

    @Override
    public String toString() {
        return name;
    }
}
