package tuvra;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.BooleanSupplier;
import java.util.function.IntSupplier;
import java.util.function.Supplier;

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

    /** Runs a call on the open device; throws IllegalStateException when it is closed. */
    <T> T get(Supplier<T> call) {
        lock.readLock().lock();
        try {
            if (closed) {
                throw new IllegalStateException(name + " is closed");
            }
            return call.get();
        } finally {
            lock.readLock().unlock();
        }
    }

    void run(Runnable call) {
        get(() -> {
            call.run();
            return null;
        });
    }

    // Boxed on the way: nothing next to an exchange with a device.
    int getInt(IntSupplier call) {
        return get(call::getAsInt);
    }

    boolean getBoolean(BooleanSupplier call) {
        return get(call::getAsBoolean);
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
