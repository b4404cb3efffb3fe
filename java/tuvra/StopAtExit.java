package tuvra;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * One shutdown hook for every open device: on a normal end, an uncaught exception, SIGINT or
 * SIGTERM it stops each device that was not closed and whose stop at exit is on.
 */
final class StopAtExit {
    private static final Set<DeviceGuard> OPEN = new LinkedHashSet<>();
    private static boolean hookAdded;

    private StopAtExit() {}

    static synchronized void add(DeviceGuard device) {
        if (!hookAdded) {
            try {
                Runtime.getRuntime().addShutdownHook(new Thread(new Runnable() {
                    @Override
                    public void run() {
                        StopAtExit.run();
                    }
                }, "tuvra stop"));
                hookAdded = true;
            } catch (IllegalStateException exiting) {
                // Opened while the JVM shuts down: nothing would run the hook.
            }
        }
        OPEN.add(device);
    }

    static synchronized void remove(DeviceGuard device) {
        OPEN.remove(device);
    }

    private static void run() {
        List<DeviceGuard> devices;
        synchronized (StopAtExit.class) {
            devices = new ArrayList<>(OPEN);
        }
        for (DeviceGuard device : devices) {
            try {
                device.closeAtExit();
            } catch (RuntimeException e) {
                System.err.println("tuvra: could not stop " + device + " at exit: " + e.getMessage());
            }
        }
    }
}
