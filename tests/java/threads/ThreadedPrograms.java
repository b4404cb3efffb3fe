package threads;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import tuvra.Tuvra;
import tuvra.TuvraException;
import tuvra.TuvraMotorLimits;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/** Robot programs of several threads, as users write them: each counts what went wrong. */
public final class ThreadedPrograms {
    private static VuroCamera head;

    private ThreadedPrograms() {}

    private interface Reading {
        Object read();
    }

    private interface Step {
        /** One call of the thread's loop; false when its result was wrong. */
        boolean run(int i);
    }

    private static String values(TuvraSensorReading r) {
        return r == null ? "null" : Arrays.toString(r.leftSensors) + Arrays.toString(r.rightSensors);
    }

    /**
     * Runs each step callsEach times on a thread of its own, all starting together, and returns
     * the calls that went wrong. A thread that throws counts its remaining calls as wrong.
     */
    private static int together(final int callsEach, Step... steps) throws InterruptedException {
        final AtomicInteger wrong = new AtomicInteger();
        final CountDownLatch start = new CountDownLatch(1);
        List<Thread> threads = new ArrayList<Thread>();
        for (final Step step : steps) {
            Thread t = new Thread(new Runnable() {
                @Override
                public void run() {
                    int i = 0;
                    try {
                        start.await();
                        for (; i < callsEach; ++i) {
                            if (!step.run(i)) wrong.incrementAndGet();
                        }
                    } catch (Throwable e) {
                        e.printStackTrace();
                        wrong.addAndGet(callsEach - i);
                    }
                }
            });
            t.start();
            threads.add(t);
        }
        start.countDown();
        for (Thread t : threads) t.join();
        return wrong.get();
    }

    /** Four threads, each asking for a reading of its own: the readings that differ from it alone. */
    public static int robotMismatches(int callsEach) throws TuvraException, InterruptedException {
        final Tuvra robot = Tuvra.open();
        final Reading[] readings = {
            new Reading() {
                @Override
                public Object read() {
                    return robot.getBatteryCharge();
                }
            },
            new Reading() {
                @Override
                public Object read() {
                    return robot.getTemperature();
                }
            },
            new Reading() {
                @Override
                public Object read() {
                    return robot.readAnalogueInput(3);
                }
            },
            new Reading() {
                @Override
                public Object read() {
                    return values(robot.readProximitySensors());
                }
            },
        };
        Step[] steps = new Step[readings.length];
        for (int k = 0; k < readings.length; ++k) {
            final Reading reading = readings[k];
            final Object alone = reading.read();
            steps[k] = new Step() {
                @Override
                public boolean run(int i) {
                    return alone.equals(reading.read());
                }
            };
        }
        return together(callsEach, steps);
    }

    /** Opens the camera head, for the programs that use it. */
    public static void openHead() throws TuvraException {
        head = VuroCamera.open();
    }

    /**
     * Two threads moving the open head, by position and by speed, beside two reading it: the calls
     * that threw or gave no limits.
     */
    public static int headFailures(int callsEach) throws InterruptedException {
        return together(callsEach,
            new Step() {
                @Override
                public boolean run(int i) {
                    head.moveTo(60 + i % 60, -30);
                    return true;
                }
            },
            new Step() {
                @Override
                public boolean run(int i) {
                    head.turn(1 + i % 50, -(1 + i % 50));
                    return true;
                }
            },
            new Step() {
                @Override
                public boolean run(int i) {
                    head.panAngle();
                    head.tiltAngle();
                    head.panBlocked();
                    return true;
                }
            },
            new Step() {
                @Override
                public boolean run(int i) {
                    TuvraMotorLimits limits = i % 2 == 0 ? head.panLimits() : head.tiltLimits();
                    return limits != null && limits.min < limits.max;
                }
            });
    }

    /**
     * Grabs frames on one thread while a robot thread and a head thread keep the board busy.
     * Returns the grabs that gave a frame, or -1 when the grabs did not end within the deadline.
     */
    public static int grabsBesideRobotAndHead(final int grabs, long deadlineMillis)
            throws TuvraException, InterruptedException {
        final Tuvra robot = Tuvra.open();
        openHead();
        final AtomicBoolean done = new AtomicBoolean();
        final AtomicInteger frames = new AtomicInteger();
        Runnable[] work = {
            new Runnable() {
                @Override
                public void run() {
                    for (int i = 0; i < grabs; ++i) {
                        try {
                            VuroCamera.grab();
                            frames.incrementAndGet();
                        } catch (TuvraException noFrame) {
                            // counted by its absence
                        }
                    }
                }
            },
            new Runnable() {
                @Override
                public void run() {
                    while (!done.get()) {
                        robot.getBatteryCharge();
                        robot.readProximitySensors();
                    }
                }
            },
            new Runnable() {
                @Override
                public void run() {
                    for (int i = 0; !done.get(); ++i) {
                        head.turn(20, i % 2 == 0 ? -10 : 10);
                        head.panAngle();
                        head.tiltBlocked();
                    }
                }
            },
        };
        List<Thread> threads = new ArrayList<Thread>();
        for (Runnable r : work) {
            Thread t = new Thread(r);
            // A hung grab must not keep the JVM from ending.
            t.setDaemon(true);
            t.start();
            threads.add(t);
        }
        Thread grabber = threads.get(0);
        grabber.join(deadlineMillis);
        done.set(true);
        if (grabber.isAlive()) return -1;
        for (Thread t : threads) t.join();
        return frames.get();
    }
}
