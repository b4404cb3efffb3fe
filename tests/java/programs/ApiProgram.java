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
            case "record":
                record();
                return;
            default:
                break;
        }
        Tuvra robot = Tuvra.open();
        VuroCamera head = VuroCamera.open();
        robot.setSpeed(40, -40);
        head.turn(30, 20);
        switch (args[0]) {
            case "return":
                System.out.println("driving");
                return;
            case "throw":
                throw new IllegalStateException("on purpose");
            case "keep":
                robot.setStopOnExit(false);
                head.setStopOnExit(false);
                return;
            case "wait":
                System.out.println("ready");
                while (true) {
                    Thread.sleep(1000);
                }
            default:
                throw new IllegalArgumentException(args[0]);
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
    // prints each frame's Arrays.hashCode.
    private static void record() throws Exception {
        try (Tuvra robot = Tuvra.open(); VuroCamera head = VuroCamera.open()) {
            System.out.println(robot.getSoftwareVersion());
            Thread other = new Thread(new Runnable() {
                @Override
                public void run() {
                    for (int i = 0; i < 20; ++i) robot.getLeftMotorPosition();
                }
            });
            other.start();
            for (int i = 0; i < 20; ++i) {
                robot.setSpeed(i, -i);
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
