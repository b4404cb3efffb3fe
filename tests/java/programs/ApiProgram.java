import java.awt.Point;
import java.util.Arrays;
import tuvra.FrameStream;
import tuvra.Tuvra;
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
