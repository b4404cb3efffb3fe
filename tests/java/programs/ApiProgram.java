import java.awt.Point;
import java.util.Arrays;
import tuvra.Clock;
import tuvra.Frame;
import tuvra.FrameStream;
import tuvra.Tuvra;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/** Robot programs that end in the ways a test watches from outside the JVM. */
public final class ApiProgram {
    private ApiProgram() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "order":
                order();
                return;
            case "grab":
                System.out.println("frame of " + VuroCamera.grab().length + " pixels");
                return;
            case "stream-return":
            case "stream-wait":
                stream(args[0].equals("stream-wait"));
                return;
            case "steer":
                steer(Integer.parseInt(args[1]));
                return;
            case "record":
                record();
                return;
            case "follow":
                follow();
                return;
            case "stream-times":
                // A stream's frames with their capture times, for a replay.
                try (FrameStream frames = VuroCamera.stream()) {
                    for (int i = 0; i < 3; ++i) {
                        Frame frame = frames.next();
                        System.out.println("frame " + frame.sequence() + " captured at "
                                + frame.captureNanos());
                    }
                }
                return;
            case "allocate":
                allocate(Integer.parseInt(args[1]));
                return;
            default:
                break;
        }
        Tuvra robot = Tuvra.open();
        VuroCamera head = VuroCamera.open();
        robot.setSpeed(40, -40);
        head.turn(30, 20);
        // Half a second of driving, in deterministic time and in real time.
        for (int i = 0; i < 50; ++i) {
            robot.getLeftMotorSpeed();
        }
        Thread.sleep(500);
        switch (args[0]) {
            case "return":
                System.out.println("driving");
                return;
            case "throw":
                throw new IllegalStateException("on purpose");
            case "close":
                robot.close();
                head.close();
                return;
            case "keep":
                robot.setStopOnExit(false);
                head.setStopOnExit(false);
                return;
            case "wait":
                System.out.println("ready");
                while (true) {
                    Thread.sleep(1000);
                }
            case "busy":
                // Full ahead, reading the sensors without a pause; ready once
                // it has driven for a second.
                robot.setSpeed(600, 600);
                long readyAt = System.nanoTime() + 1_000_000_000L;
                boolean ready = false;
                while (true) {
                    robot.readProximitySensors();
                    robot.getLeftMotorPosition();
                    if (!ready && System.nanoTime() > readyAt) {
                        System.out.println("ready");
                        ready = true;
                    }
                }
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    // Holds megabytes of the heap at once, a megabyte at a time.
    private static void allocate(int megabytes) {
        byte[][] held = new byte[megabytes][];
        for (int i = 0; i < megabytes; ++i) {
            held[i] = new byte[1 << 20];
            held[i][i % (1 << 20)] = 1;
        }
        System.out.println("allocated " + held.length + " MB");
    }

    // A stream that a daemon thread reads, with a timeout far beyond the
    // test; the program then waits for a signal, or ends at the end of its
    // standard input.
    private static void stream(boolean wait) throws Exception {
        final FrameStream frames = VuroCamera.stream();
        frames.setTimeout(600000);
        Thread reader =
                new Thread("reader") {
                    @Override
                    public void run() {
                        try {
                            while (true) {
                                frames.next();
                            }
                        } catch (IllegalStateException closedAtExit) {
                            // the shutdown hook closed the stream
                        }
                    }
                };
        reader.setDaemon(true);
        reader.start();
        System.out.println("ready");
        while (wait) {
            Thread.sleep(1000);
        }
        while (System.in.read() >= 0) {
            // until the end
        }
    }

    // Turns toward the red spot of each of a stream's frames.
    private static void steer(int frames) {
        try (Tuvra robot = Tuvra.open();
                FrameStream stream = VuroCamera.stream()) {
            int[] pixels = new int[VuroCamera.WIDTH * VuroCamera.HEIGHT];
            for (int i = 0; i < frames; ++i) {
                long sequence = stream.next(pixels);
                Point spot = VuroCamera.findSpot(pixels, true);
                int turn = spot == null ? 60 : (spot.x - VuroCamera.WIDTH / 2) / 2;
                robot.setSpeed(80 + turn, 80 - turn);
                System.out.println(sequence + " " + (spot == null ? "none" : spot.x + "," + spot.y));
            }
        }
    }

    // A wall follower paced by tuvra.Clock, for a replay: a step every 50 ms
    // of the clock for two seconds of it, each turn away from an obstacle
    // lasting 300 ms of it, and a look to the left in the first 20 ms of
    // every 700; prints each step's decision and when it came. A replay that
    // did not give the recorded times would decide otherwise.
    // REPLAY_CHANGE=clock reads the clock once more in the fifth step.
    private static void follow() throws Exception {
        boolean more = "clock".equals(System.getenv("REPLAY_CHANGE"));
        try (Tuvra robot = Tuvra.open()) {
            long start = Clock.nanoTime();
            long next = start;
            long turnUntil = start;
            int steps = 0;
            for (long now = start; now - start < 2_000_000_000L; now = Clock.nanoTime()) {
                TuvraSensorReading near = robot.readProximitySensors();
                int front = Math.max(Math.max(near.leftSensors[0], near.leftSensors[1]),
                        Math.max(near.rightSensors[0], near.rightSensors[1]));
                int side = near.rightSensors[3];
                String decision;
                if (now < turnUntil) {
                    decision = "turning";
                    robot.setSpeed(-120, 120);
                } else if (front > 75) {
                    turnUntil = now + 300_000_000L;
                    decision = "turn";
                    robot.setSpeed(-120, 120);
                } else if ((now - start) % 700_000_000L < 20_000_000L) {
                    decision = "look";
                    robot.setSpeed(60, 150);
                } else {
                    int steer = Math.max(-60, Math.min(60, (side - 40) / 2));
                    decision = "follow " + steer;
                    robot.setSpeed(150 + steer, 150 - steer);
                }
                System.out.println("step " + ++steps + " at " + (now - start) / 1_000_000 + " ms: "
                        + decision);
                if (more && steps == 5) {
                    Clock.nanoTime();
                }
                next += 50_000_000L;
                Clock.sleep(Math.max(0, (next - Clock.nanoTime()) / 1_000_000));
            }
            robot.setSpeed(0, 0);
            System.out.println("done after " + steps + " steps");
        }
    }

    // Java's lines and the native's, in the order written.
    private static void order() {
        System.out.print("a ");
        Tuvra.printFP(1.5);
        System.out.println("b");
        Tuvra.printFP(-2);
        System.out.print("c");
        System.out.println();
        Tuvra.printFP(0.25);
    }

    // Robot calls from two threads, head calls and frames, for a recording;
    // prints each frame's Arrays.hashCode. REPLAY_CHANGE=speed changes the
    // eighth speed, =more gives the second thread one call more, =fewer one
    // less: a program that leaves its recording.
    private static void record() throws Exception {
        String change = System.getenv("REPLAY_CHANGE");
        int otherCalls = "more".equals(change) ? 21 : "fewer".equals(change) ? 19 : 20;
        try (Tuvra robot = Tuvra.open(); VuroCamera head = VuroCamera.open()) {
            System.out.println(robot.getSoftwareVersion());
            Thread other = new Thread(new Runnable() {
                @Override
                public void run() {
                    for (int i = 0; i < otherCalls; ++i) robot.getLeftMotorPosition();
                }
            });
            other.start();
            for (int i = 0; i < 20; ++i) {
                robot.setSpeed(i == 7 && "speed".equals(change) ? 8 : i, -i);
                robot.readProximitySensors();
            }
            other.join();
            head.moveTo(100, -20);
            System.out.println("pan " + head.panAngle() + " blocked " + head.panBlocked());
            for (int i = 0; i < 2; ++i) {
                System.out.println("frame " + Arrays.hashCode(VuroCamera.grab()));
            }
            try (FrameStream frames = VuroCamera.stream()) {
                for (int i = 0; i < 3; ++i) {
                    System.out.println("frame " + Arrays.hashCode(frames.next().pixels()));
                }
            }
            System.out.println("done");
        }
    }
}
